// The search text as it goes into the geocoder's "q": only unreserved characters, "+"
// and %XX come out, and the service's reading of the query gives back the text's UTF-8.

#include "fuzz/FuzzRequire.h"
#include "net/GeocoderRequests.h"
#include "service/QueryString.h"

#include <QString>

#include <cstdint>
#include <cstring>
#include <string>

using namespace Qt::StringLiterals;

namespace {

bool IsUnreserved(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
        || c == u'-' || c == u'.' || c == u'_' || c == u'~';
}

bool IsUpperHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
}

bool HasLoneSurrogate(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return true;
    }
    return false;
}

} // namespace

// The first byte chooses how the rest becomes text: as UTF-8 (what typing gives), or as
// raw UTF-16 units, lone surrogates included (what a paste may give).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const std::size_t count = size - 1;
    QString text;
    if (data[0] & 1) {
        text.resize(qsizetype(count / 2));
        std::memcpy(text.data(), bytes, count / 2 * 2);
    } else {
        text = QString::fromUtf8(bytes, qsizetype(count));
    }

    const QString encoded = EncodeSearchText(text);
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char16_t c = encoded[i].unicode();
        if (c == u'%') {
            FUZZ_REQUIRE(i + 2 < encoded.size() && IsUpperHexDigit(encoded[i + 1].unicode())
                && IsUpperHexDigit(encoded[i + 2].unicode()));
            i += 2;
        } else {
            FUZZ_REQUIRE(IsUnreserved(c) || c == u'+');
        }
    }

    // The service reads back the very bytes; and the very text, where it has no lone
    // surrogate for the UTF-8 conversion to replace.
    const QByteArray utf8 = text.toUtf8();
    const auto decoded = DecodeQueryComponent(encoded.toStdString());
    FUZZ_REQUIRE(decoded && QByteArray::fromStdString(*decoded) == utf8);
    const std::string query = "q=" + encoded.toStdString();
    if (!HasLoneSurrogate(text) && query.size() <= MaxQueryLength)
        FUZZ_REQUIRE(TQueryParameters::Parse(query).Value("q") == text);

    // The text is one parameter of the address, whatever it holds.
    const QString address = GeocoderAddressQuery(text);
    const qsizetype start = address.indexOf(u"?q="_s) + 3;
    const qsizetype end = address.indexOf(u'&', start);
    FUZZ_REQUIRE(start >= 3 && end >= start && address.sliced(start, end - start) == encoded);
    return 0;
}
