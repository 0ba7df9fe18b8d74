/*
 * Builds the XML text that answers a geocoding query, as one UTF-8 string. WriteGeocoderAnswer
 * writes the head with the query's name and status code, then, for a success, one Placemark per
 * place through WritePlacemark, which calls WriteAddressDetails for the nested address. One
 * TAnswerWriter is passed by reference through these functions and appends to a single buffer, so
 * the order of the calls is the order of the document. Nothing checks that tags balance: each Open
 * needs its Close, and the Raw literals have to fit together.
 */
#include "service/GeocoderAnswer.h"

#include "common/Numbers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace {

// The answer written straight into its bytes: it is on the path of every geocoder
// answer, and QXmlStreamWriter (through QIODevice and a QString per element) cost more
// than the reverse look-up itself. The bytes are those QXmlStreamWriter wrote: no
// indentation, since readers that keep white-space text would see it as nodes.
class TAnswerWriter
{
public:
    // The reserve is an estimate that saves reallocations, not a limit: 10 places reserve 10496
    // bytes, and longer answers still grow the string.
    explicit TAnswerWriter(std::size_t places) { FText.reserve(256 + places * 1024); }

    // Copies bytes unescaped, so it is for fixed markup only; text that comes from data goes
    // through Text().
    void Raw(std::string_view text) { FText.append(text); }

    // Escaped UTF-8 with only what XML 1.0 allows: no control characters but tab, line
    // feed and carriage return, no lone surrogates, no U+FFFE or U+FFFF.
    void Text(const QString &text)
    {
        const qsizetype size = text.size();
        const char16_t *units = reinterpret_cast<const char16_t *>(text.constData());
        // Room for the longest form of every unit ("&quot;"), written through a pointer:
        // a capacity check per byte cost as much as the escaping.
        const std::size_t start = FText.size();
        // For "a&b" this adds 18 bytes, of which 7 are used ("a&amp;b"). The pointer taken next
        // stays valid only while FText is not resized, so nothing in the loop may append to FText
        // itself.
        FText.resize(start + std::size_t(size) * 6);
        char *out = FText.data() + start;
        const auto put
            = [&out](std::string_view bytes) { out = std::copy(bytes.begin(), bytes.end(), out); };
        for (qsizetype i = 0; i < size; ++i) {
            const char16_t c = units[i];
            if (c < 0x80) {
                switch (c) {
                case u'<':
                    put("&lt;");
                    break;
                case u'>':
                    put("&gt;");
                    break;
                case u'&':
                    put("&amp;");
                    break;
                case u'"':
                    put("&quot;");
                    break;
                default:
                    if (c >= 0x20 || c == 0x09 || c == 0x0a || c == 0x0d)
                        *out++ = char(c);
                }
            } else if (c < 0x800) {
                *out++ = char(0xc0 | (c >> 6));
                *out++ = char(0x80 | (c & 0x3f));
            } else if (QChar::isHighSurrogate(c)) {
                // A pair is read as one character and the inner ++i steps over its low half: D83D
                // DE00 is U+1F600 and gives F0 9F 98 80. A high half without its partner writes
                // nothing, and the unit after it is handled on its own in the next turn.
                if (i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
                    const char32_t code = QChar::surrogateToUcs4(c, units[++i]);
                    *out++ = char(0xf0 | (code >> 18));
                    *out++ = char(0x80 | ((code >> 12) & 0x3f));
                    *out++ = char(0x80 | ((code >> 6) & 0x3f));
                    *out++ = char(0x80 | (code & 0x3f));
                }
            } else if (!QChar::isLowSurrogate(c) && c != 0xfffe && c != 0xffff) {
                *out++ = char(0xe0 | (c >> 12));
                *out++ = char(0x80 | ((c >> 6) & 0x3f));
                *out++ = char(0x80 | (c & 0x3f));
            }
        }
        // Cuts off the unused part of the worst-case room; without this the answer would carry
        // zero bytes after the text.
        FText.resize(std::size_t(out - FText.data()));
    }

    // The name goes out as it is and must be a valid element name; only the text is escaped. An
    // empty text still gives an element, with nothing between its tags.
    void TextElement(std::string_view name, const QString &text)
    {
        Open(name);
        Text(text);
        Close(name);
    }

    void Open(std::string_view name)
    {
        FText.push_back('<');
        FText.append(name);
        FText.push_back('>');
    }

    void Close(std::string_view name)
    {
        FText.append("</");
        FText.append(name);
        FText.push_back('>');
    }

    void Degrees(double value) { AppendDegrees(FText, value); }

    void Number(int value)
    {
        // 16 characters hold every 32-bit int, whose longest form, -2147483648, has 11.
        std::array<char, 16> buffer {};
        const auto [end, error]
            = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
        if (error == std::errc())
            FText.append(buffer.data(), end);
    }

    // Moves the buffer out instead of copying it, so it is the last call on a writer.
    std::string Take() { return std::move(FText); }

private:
    std::string FText;
};

// The old geocoder's accuracy scale: 1 country, 2 region, 4 town, 6 street, 8 house.
int Accuracy(const TFoundPlace &place)
{
    // The finest part that is filled decides, so the tests run from house to region: a place with
    // both a street and a town gives 6, not 4.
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

// Each level is nested in the one before it, and an empty area, town or street is left out with
// its tags. A place with a town but no area therefore has Locality directly inside Country. The
// closing tags come in reverse order under the same conditions as the opening ones; a new level
// has to keep both in step.
void WriteAddressDetails(TAnswerWriter &writer, const TFoundPlace &place)
{
    writer.Raw(R"(<AddressDetails xmlns="urn:oasis:names:tc:ciq:xsdschema:xAL:2.0" Accuracy=")");
    writer.Number(Accuracy(place));
    writer.Raw(R"("><Country>)");
    writer.TextElement("CountryNameCode", place.CountryCode);
    writer.TextElement("CountryName", place.CountryName);
    const bool hasArea = !place.AdministrativeArea.isEmpty();
    if (hasArea) {
        writer.Open("AdministrativeArea");
        writer.TextElement("AdministrativeAreaName", place.AdministrativeArea);
    }
    const bool hasLocality = !place.Locality.isEmpty();
    if (hasLocality) {
        writer.Open("Locality");
        writer.TextElement("LocalityName", place.Locality);
    }
    if (!place.Thoroughfare.isEmpty()) {
        writer.Open("Thoroughfare");
        writer.TextElement("ThoroughfareName", place.Thoroughfare);
        // A house number is written only inside its street's element.
        if (!place.Premise.isEmpty()) {
            writer.Open("Premise");
            writer.TextElement("PremiseNumber", place.Premise);
            writer.Close("Premise");
        }
        writer.Close("Thoroughfare");
    }
    if (hasLocality)
        writer.Close("Locality");
    if (hasArea)
        writer.Close("AdministrativeArea");
    writer.Raw("</Country></AddressDetails>");
}

void WritePlacemark(TAnswerWriter &writer, const TFoundPlace &place, int number)
{
    writer.Raw(R"(<Placemark id="p)");
    writer.Number(number);
    writer.Raw(R"(">)");
    writer.TextElement("address", place.Address);
    WriteAddressDetails(writer, place);
    writer.Raw(R"(<ExtendedData><LatLonBox north=")");
    writer.Degrees(place.Box.North);
    writer.Raw(R"(" south=")");
    writer.Degrees(place.Box.South);
    writer.Raw(R"(" east=")");
    writer.Degrees(place.Box.East);
    writer.Raw(R"(" west=")");
    writer.Degrees(place.Box.West);
    writer.Raw(R"("/></ExtendedData><Point><coordinates>)");
    // KML puts longitude before latitude, then the altitude, here a fixed 0.
    writer.Degrees(place.Lon);
    writer.Raw(",");
    writer.Degrees(place.Lat);
    writer.Raw(",0</coordinates></Point></Placemark>");
}

} // namespace

std::string WriteGeocoderAnswer(
    const QString &name, TGeocoderStatus status, const std::vector<TFoundPlace> &places)
{
    const bool success = status == TGeocoderStatus::Success;
    // Places are ignored unless the status is Success, so no room is reserved for them otherwise.
    TAnswerWriter writer(success ? places.size() : 0);
    writer.Raw(
        R"(<?xml version="1.0" encoding="UTF-8"?><kml xmlns="http://earth.google.com/kml/2.0"><Response><name>)");
    writer.Text(name);
    writer.Raw("</name><Status><code>");
    // The enumerator's value is the code sent. BadKey and UpstreamFailed are both 610, so a client
    // cannot tell them apart.
    writer.Number(static_cast<int>(status));
    writer.Raw("</code><request>geocode</request></Status>");
    if (success) {
        // Raised before each use, so the ids run p1, p2 and so on in the order of the places.
        int number = 0;
        for (const TFoundPlace &place : places)
            WritePlacemark(writer, place, ++number);
    }
    writer.Raw("</Response></kml>\n");
    return writer.Take();
}
