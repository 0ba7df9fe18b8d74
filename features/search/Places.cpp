#include "features/search/Places.h"

#include "common/Numbers.h"

#include <memory>

using namespace Qt::StringLiterals;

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

// The child look-up with the name already in UTF-8: an answer looks up three names for
// each of its places.
TXmlNode FindChild(const TXmlNode &element, QStringView name, QByteArrayView utf8Name)
{
    // Answers have many children to pass over, so names and URIs are compared in the
    // document's own UTF-8. A name without a prefix equals a node name only where the
    // node has no prefix either, and then it is the local name.
    const bool prefixed = name.contains(u':');
    const QByteArrayView uri = element.NamespaceURIUtf8();
    for (TXmlNode child = element.FirstChild(); !child.IsNull(); child = child.NextSibling()) {
        if (!uri.isEmpty() && !SameIgnoringAsciiCase(child.NamespaceURIUtf8(), uri))
            continue;
        if (prefixed ? child.NodeName() == name : child.LocalNameUtf8() == utf8Name)
            return child;
    }
    return TXmlNode();
}

// Calls piece for each piece of text in turn, while it returns true.
template<typename TText, typename TPiece> void ForEachPiece(TText text, TPiece &&piece)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u',' && text[i] != u'\r' && text[i] != u'\n')
            continue;
        if (i > start && !piece(text.sliced(start, i - start)))
            return;
        start = i + 1;
    }
}

} // namespace

TXmlNode ChildNamed(const TXmlNode &element, QStringView name)
{
    return FindChild(element, name, name.toUtf8());
}

QStringList CutCoordinates(QStringView text)
{
    QStringList pieces;
    ForEachPiece(text, [&](QStringView piece) {
        pieces.append(piece.toString());
        return true;
    });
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

    const QString placemark = u"Placemark"_s;
    for (TXmlNode place = response.FirstChild(); !place.IsNull(); place = place.NextSibling()) {
        if (place.NodeName() != placemark)
            continue;
        const TXmlNode address = FindChild(place, u"address", "address");
        const TXmlNode location = FindChild(place, u"Point", "Point");
        const TXmlNode coordinates
            = location.IsNull() ? TXmlNode() : FindChild(location, u"coordinates", "coordinates");
        if (address.IsNull() || coordinates.IsNull())
            continue;

        const QString addressText = address.Text();
        // Read in the document's UTF-8, where the pieces and the numbers are the same as
        // in the converted text: every character of their rules is ASCII.
        double longitude = -1;
        double latitude = -1;
        int pieces = 0;
        ForEachPiece(coordinates.TextUtf8(), [&](QByteArrayView piece) {
            (pieces == 0 ? longitude : latitude) = ReadNumber(piece).value_or(-1);
            return ++pieces < 2;
        });
        if (pieces < 2 || latitude == -1 || longitude == -1)
            continue;
        auto point = std::make_unique<TMapPoint>();
        point->Latitude = latitude;
        point->Longitude = longitude;
        point->Address = addressText;
        points.push_back(std::move(point));
    }
    return points;
}

TResultRow ResultRowOf(const TMapPoint &point)
{
    return { point.Address, FormatDegrees(point.Latitude), FormatDegrees(point.Longitude) };
}
