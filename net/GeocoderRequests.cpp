/*
 * Builds the geocoder's request addresses and turns a downloaded answer into a parsed document.
 * The overloads that take no settings read ServiceSettings() at each call, so they follow a later
 * change. Loading passes one local stream through download, re-encoding and parsing, in that
 * order.
 */
#include "net/GeocoderRequests.h"

#include "common/Numbers.h"
#include "net/ConvertStreamToUtf8.h"
#include "net/Download.h"
#include "net/MemoryStream.h"
#include "net/ServiceSettings.h"

using namespace Qt::StringLiterals;

namespace {

bool IsUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
        || c == '.' || c == '_' || c == '~';
}

QString AnswerParameters(const TServiceSettings &settings)
{
    return u"&output=xml&key="_s + settings.GeocoderKey + u"&gl=ru"_s;
}

} // namespace

QString EncodeSearchText(const QString &text)
{
    static constexpr char HexDigits[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QByteArray encoded;
    // Room for the worst case, where each byte becomes three characters, so the appends never
    // reallocate.
    encoded.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        if (IsUnreserved(c)) {
            encoded.append(c);
        } else if (c == ' ') {
            encoded.append('+');
        } else {
            // Unsigned before the shift, since a negative char would give a negative index; byte
            // 0xD0 becomes "%D0".
            const auto byte = static_cast<unsigned char>(c);
            encoded.append('%');
            encoded.append(HexDigits[byte >> 4]);
            encoded.append(HexDigits[byte & 0x0F]);
        }
    }
    return QString::fromLatin1(encoded);
}

QString GeocoderAddressQuery(const TServiceSettings &settings, const QString &text)
{
    return settings.ServiceUrl + u"/maps/geo?q="_s + EncodeSearchText(text)
        + AnswerParameters(settings);
}

QString GeocoderAddressQuery(const QString &text)
{
    return GeocoderAddressQuery(ServiceSettings(), text);
}

QString GeocoderCoordinateQuery(const TServiceSettings &settings, double latitude, double longitude)
{
    return settings.ServiceUrl + u"/maps/geo?ll="_s + FormatDegrees(latitude) + u','
        + FormatDegrees(longitude) + AnswerParameters(settings);
}

QString GeocoderCoordinateQuery(double latitude, double longitude)
{
    return GeocoderCoordinateQuery(ServiceSettings(), latitude, longitude);
}

bool LoadGeocoderAnswer(const QString &url, TXMLDocument &document)
{
    TMemoryStream stream;
    // Leaving here keeps the document's old content, because only LoadFromStream replaces it.
    if (!DownloadUrl(url, stream))
        return false;
    ConvertStreamToUtf8(stream);
    // No Seek is needed first: the parser reads the stream's whole Bytes(), whatever the position.
    document.LoadFromStream(stream);
    return true;
}
