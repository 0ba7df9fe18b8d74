#pragma once

#include <QByteArray>
#include <QStringBuilder>

// An indented geocoder answer of `places` places, shaped like the service's: each place
// is six nodes of the reverse-geocoding tree (Placemark, address and its text, Point,
// coordinates and their text) once the blanks between elements are gone.
inline QByteArray IndentedAnswer(int places)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<kml xmlns=\"http://earth.google.com/kml/2.0\">\n<Response>\n";
    for (int i = 0; i < places; ++i) {
        const QByteArray n = QByteArray::number(i);
        xml += "  <Placemark id=\"p" + n + "\">\n    <address>Россия, город " + n
            + ", улица Ленина, " + n + "</address>\n    <Point>\n      <coordinates>30." + n
            + ",59." + n + ",0</coordinates>\n    </Point>\n  </Placemark>\n";
    }
    return xml + "</Response>\n</kml>\n";
}
