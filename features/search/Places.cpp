#include "features/search/Places.h"

#include "net/Numbers.h"

#include <memory>

namespace {

char16_t AsciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

// Only ASCII letters fold: namespace URIs are not compared by Unicode's case rules.
bool SameIgnoringAsciiCase(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i].unicode()) != AsciiLower(b[i].unicode()))
            return false;
    }
    return true;
}

} // namespace

TXmlNode ChildNamed(const TXmlNode &element, QStringView name)
{
    const QString uri = element.NamespaceURI();
    for (TXmlNode child = element.FirstChild(); !child.IsNull(); child = child.NextSibling()) {
        if (!uri.isEmpty() && !SameIgnoringAsciiCase(child.NamespaceURI(), uri))
            continue;
        if (child.NodeName() == name || child.LocalName() == name)
            return child;
    }
    return TXmlNode();
}

QStringList CutCoordinates(QStringView text)
{
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u',' && text[i] != u'\r' && text[i] != u'\n')
            continue;
        if (i > start)
            pieces.append(text.sliced(start, i - start).toString());
        start = i + 1;
    }
    return pieces;
}

double ReadCoordinate(QStringView piece)
{
    return ReadNumber(piece).value_or(-1);
}

TPointList ReadPlaces(const TXMLDocument &document)
{
    TPointList points;
    if (!document.HasDocument())
        return points;
    const TXmlNode response = ChildNamed(document.DocumentElement(), u"Response");
    if (response.IsNull())
        return points;

    for (TXmlNode place = response.FirstChild(); !place.IsNull(); place = place.NextSibling()) {
        if (place.NodeName() != u"Placemark")
            continue;
        const TXmlNode address = ChildNamed(place, u"address");
        const TXmlNode location = ChildNamed(place, u"Point");
        const TXmlNode coordinates
            = location.IsNull() ? TXmlNode() : ChildNamed(location, u"coordinates");
        if (address.IsNull() || coordinates.IsNull())
            continue;

        auto point = std::make_unique<TMapPoint>();
        point->Address = address.Text();
        const QStringList pieces = CutCoordinates(coordinates.Text());
        if (pieces.size() < 2)
            continue;
        point->Longitude = ReadCoordinate(pieces[0]);
        point->Latitude = ReadCoordinate(pieces[1]);
        if (point->Latitude == -1 || point->Longitude == -1)
            continue;
        points.push_back(std::move(point));
    }
    return points;
}

TResultRow ResultRowOf(const TMapPoint &point)
{
    return { point.Address, FormatDegrees(point.Latitude), FormatDegrees(point.Longitude) };
}
