#include "service/GeocoderAnswer.h"

#include "common/Numbers.h"

#include <QXmlStreamWriter>

using namespace Qt::StringLiterals;

namespace {

// Only what XML 1.0 allows: no control characters but tab, line feed and carriage
// return, no lone surrogates, no U+FFFE or U+FFFF.
QString XmlText(const QString &text)
{
    QString clean;
    clean.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            clean.append(text[i]);
            clean.append(text[++i]);
            continue;
        }
        const bool allowed = (c >= 0x20 || c == 0x09 || c == 0x0a || c == 0x0d)
            && !QChar::isSurrogate(c) && c != 0xfffe && c != 0xffff;
        if (allowed)
            clean.append(text[i]);
    }
    return clean;
}

// The old geocoder's accuracy scale: 1 country, 2 region, 4 town, 6 street, 8 house.
int Accuracy(const TFoundPlace &place)
{
    if (!place.Premise.isEmpty())
        return 8;
    if (!place.Thoroughfare.isEmpty())
        return 6;
    if (!place.Locality.isEmpty())
        return 4;
    if (!place.AdministrativeArea.isEmpty())
        return 2;
    return 1;
}

void WriteAddressDetails(QXmlStreamWriter &writer, const TFoundPlace &place)
{
    writer.writeStartElement(u"AddressDetails"_s);
    writer.writeDefaultNamespace(XalNamespace);
    writer.writeAttribute(u"Accuracy"_s, QString::number(Accuracy(place)));
    writer.writeStartElement(u"Country"_s);
    writer.writeTextElement(u"CountryNameCode"_s, XmlText(place.CountryCode));
    writer.writeTextElement(u"CountryName"_s, XmlText(place.CountryName));
    const bool hasArea = !place.AdministrativeArea.isEmpty();
    if (hasArea) {
        writer.writeStartElement(u"AdministrativeArea"_s);
        writer.writeTextElement(u"AdministrativeAreaName"_s, XmlText(place.AdministrativeArea));
    }
    const bool hasLocality = !place.Locality.isEmpty();
    if (hasLocality) {
        writer.writeStartElement(u"Locality"_s);
        writer.writeTextElement(u"LocalityName"_s, XmlText(place.Locality));
    }
    if (!place.Thoroughfare.isEmpty()) {
        writer.writeStartElement(u"Thoroughfare"_s);
        writer.writeTextElement(u"ThoroughfareName"_s, XmlText(place.Thoroughfare));
        if (!place.Premise.isEmpty()) {
            writer.writeStartElement(u"Premise"_s);
            writer.writeTextElement(u"PremiseNumber"_s, XmlText(place.Premise));
            writer.writeEndElement();
        }
        writer.writeEndElement(); // Thoroughfare
    }
    if (hasLocality)
        writer.writeEndElement();
    if (hasArea)
        writer.writeEndElement();
    writer.writeEndElement(); // Country
    writer.writeEndElement(); // AddressDetails
}

void WritePlacemark(QXmlStreamWriter &writer, const TFoundPlace &place, int number)
{
    writer.writeStartElement(u"Placemark"_s);
    writer.writeAttribute(u"id"_s, u"p"_s + QString::number(number));
    writer.writeTextElement(u"address"_s, XmlText(place.Address));
    WriteAddressDetails(writer, place);
    writer.writeStartElement(u"ExtendedData"_s);
    writer.writeEmptyElement(u"LatLonBox"_s);
    writer.writeAttribute(u"north"_s, FormatDegrees(place.Box.North));
    writer.writeAttribute(u"south"_s, FormatDegrees(place.Box.South));
    writer.writeAttribute(u"east"_s, FormatDegrees(place.Box.East));
    writer.writeAttribute(u"west"_s, FormatDegrees(place.Box.West));
    writer.writeEndElement(); // ExtendedData
    writer.writeStartElement(u"Point"_s);
    writer.writeTextElement(
        u"coordinates"_s, FormatDegrees(place.Lon) + u',' + FormatDegrees(place.Lat) + u",0"_s);
    writer.writeEndElement(); // Point
    writer.writeEndElement(); // Placemark
}

} // namespace

QByteArray WriteGeocoderAnswer(
    const QString &name, TGeocoderStatus status, const std::vector<TFoundPlace> &places)
{
    QByteArray answer;
    // No indentation: readers that keep white-space text would see it as nodes.
    QXmlStreamWriter writer(&answer);
    writer.writeStartDocument();
    writer.writeStartElement(u"kml"_s);
    writer.writeDefaultNamespace(KmlNamespace);
    writer.writeStartElement(u"Response"_s);
    writer.writeTextElement(u"name"_s, XmlText(name));
    writer.writeStartElement(u"Status"_s);
    writer.writeTextElement(u"code"_s, QString::number(static_cast<int>(status)));
    writer.writeTextElement(u"request"_s, u"geocode"_s);
    writer.writeEndElement(); // Status
    if (status == TGeocoderStatus::Success) {
        int number = 0;
        for (const TFoundPlace &place : places)
            WritePlacemark(writer, place, ++number);
    }
    writer.writeEndElement(); // Response
    writer.writeEndElement(); // kml
    writer.writeEndDocument();
    return answer;
}
