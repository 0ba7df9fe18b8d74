/*
 * Puts together the two kinds of map address and fetches the picture behind one. The overloads
 * without settings read ServiceSettings() on each call and hand over to the ones that take them,
 * so each address has its text in one place. Both picture calls end in FetchPicture, which
 * downloads into a local stream and passes the body to DecodePicture.
 */
#include "features/map/StaticMap.h"

#include "common/Numbers.h"
#include "features/map/PictureDecoder.h"
#include "net/Download.h"
#include "net/ServiceSettings.h"

using namespace Qt::StringLiterals;

namespace {

std::optional<QImage> FetchPicture(const QString &url)
{
    TMemoryStream stream;
    if (!DownloadUrl(url, stream))
        return std::nullopt;
    // The whole body, from its first byte, whatever the stream's position.
    return DecodePicture(stream.Bytes());
}

} // namespace

QString StaticMapUrl(const TServiceSettings &settings, int zoom, double latitude, double longitude)
{
    // Used twice below, as the centre and as the marker, so the marker falls exactly on the middle
    // of the map.
    const QString center = FormatDegrees(latitude) + u',' + FormatDegrees(longitude);
    return settings.ServiceUrl + u"/staticmap?center="_s + center + u"&zoom="_s
        + QString::number(zoom) + u"&size=640x640&markers="_s + center
        + u",blues&maptype=mobile&key="_s + settings.StaticMapKey;
}

QString StaticMapUrl(int zoom, double latitude, double longitude)
{
    return StaticMapUrl(ServiceSettings(), zoom, latitude, longitude);
}

QString StaticMapUrlForPoints(const TServiceSettings &settings, const TPointList &points)
{
    // Written as ASCII into room taken once: a search may list 10^5 places.
    constexpr qsizetype TypicalMarkerLength = 22; // "59.944265,30.319948|"
    QByteArray markers;
    // An estimate, not a limit: the sample has 20 characters, which leaves two for minus signs,
    // and a longer text only makes the array grow. Empty slots are counted too.
    markers.reserve(static_cast<qsizetype>(points.size()) * TypicalMarkerLength);
    for (const auto &point : points) {
        if (!point)
            continue;
        AppendDegrees(markers, point->Latitude);
        markers += ',';
        AppendDegrees(markers, point->Longitude);
        markers += '|';
    }
    return settings.ServiceUrl + u"/staticmap?size=640x640&markers="_s + QLatin1StringView(markers)
        + u"&maptype=mobile&key="_s + settings.StaticMapKey;
}

QString StaticMapUrlForPoints(const TPointList &points)
{
    return StaticMapUrlForPoints(ServiceSettings(), points);
}

std::optional<QImage> GetStaticMap(int zoom, double latitude, double longitude)
{
    return FetchPicture(StaticMapUrl(zoom, latitude, longitude));
}

std::optional<QImage> GetStaticMapForPoints(const TPointList &points)
{
    // Only the length counts here: a list of nothing but empty slots is still requested, with an
    // empty markers value.
    if (points.empty())
        return std::nullopt;
    return FetchPicture(StaticMapUrlForPoints(points));
}
