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

// A geocoder answer of `places` places in the service's own form: no blanks between
// elements, and per place the address, the address details of country, region and
// locality, the box to show and the point; 20 nodes and about 660 bytes a place (the
// real data's towns take 580 to 750), so that 10^5 places stay within the body cap.
inline QByteArray ServiceAnswer(int places)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                     "<kml xmlns=\"http://earth.google.com/kml/2.0\"><Response>"
                     "<name>ленин</name><Status><code>200</code><request>geocode</request>"
                     "</Status>";
    for (int i = 0; i < places; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray lat = QByteArray::number(50 + (i % 997) / 100.0, 'f', 6);
        const QByteArray lon = QByteArray::number(30 + (i % 1009) / 100.0, 'f', 6);
        const QByteArray north = QByteArray::number(50.1 + (i % 997) / 100.0, 'f', 6);
        const QByteArray south = QByteArray::number(49.9 + (i % 997) / 100.0, 'f', 6);
        const QByteArray east = QByteArray::number(30.2 + (i % 1009) / 100.0, 'f', 6);
        const QByteArray west = QByteArray::number(29.8 + (i % 1009) / 100.0, 'f', 6);
        xml += "<Placemark id=\"p" + n + "\"><address>Ленинск " + n
            + ", Тверская область, Россия</address>"
              "<AddressDetails xmlns=\"urn:oasis:names:tc:ciq:xsdschema:xAL:2.0\" "
              "Accuracy=\"4\"><Country><CountryNameCode>RU</CountryNameCode>"
              "<CountryName>Россия</CountryName><AdministrativeArea>"
              "<AdministrativeAreaName>Тверская область</AdministrativeAreaName>"
              "<Locality><LocalityName>Ленинск</LocalityName></Locality></AdministrativeArea>"
              "</Country></AddressDetails>"
              "<ExtendedData><LatLonBox north=\""
            + north + "\" south=\"" + south + "\" east=\"" + east + "\" west=\"" + west
            + "\"/></ExtendedData><Point><coordinates>" + lon + "," + lat
            + ",0</coordinates></Point></Placemark>";
    }
    return xml + "</Response></kml>\n";
}
