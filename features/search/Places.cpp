#include "features/search/Places.h"

#include "common/Numbers.h"

#include <memory>

namespace {

char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Only ASCII letters fold: namespace URIs are not compared by Unicode's case rules. On
// UTF-8 bytes that is the same as on the characters, since no other byte is below 0x80.
bool SameIgnoringAsciiCase(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    // A document keeps each namespace URI once, so its children mostly share the bytes.
    if (a.data() == b.data())
        return true;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    }
    return true;
}

} // namespace

TXmlNode ChildNamed(const TXmlNode &element, QStringView name)
{
    // Answers have many children to pass over, so names and URIs are compared in the
    // document's own UTF-8. A name without a prefix equals a node name only where the
    // node has no prefix either, and then it is the local name.
    const bool prefixed = name.contains(u':');
    const QByteArray utf8Name = name.toUtf8();
    const QByteArrayView uri = element.NamespaceURIUtf8();
    for (TXmlNode child = element.FirstChild(); !child.IsNull(); child = child.NextSibling()) {
        if (!uri.isEmpty() && !SameIgnoringAsciiCase(child.NamespaceURIUtf8(), uri))
            continue;
        if (prefixed ? child.NodeName() == name : child.LocalNameUtf8() == utf8Name)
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
