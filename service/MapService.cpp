/*
 * Answers the service's HTTP requests: a path picks the health check, the map picture or the
 * geocoder, and everything else gets a 404. Both query handlers go through the same steps: parse
 * the query, check the key, derive an ETag from the data file's digest, and do the costly work
 * only if the client's copy does not match. With a gateway, live tiles and a live geocoder are
 * asked first, and the local renderer and index serve where they are absent or fall back. Bad
 * input leaves the handlers as a 400, while other exceptions reach the dispatcher and become a
 * 500.
 */
#include "service/MapService.h"

#include "common/Numbers.h"
#include "service/GeocoderAnswer.h"
#include "service/PngWriter.h"
#include "service/QueryString.h"
#include "service/StaticMapRequest.h"

#include <QCryptographicHash>
#include <QFile>

#include <chrono>
#include <exception>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(ServiceLog, "ravelin.mapd", QtInfoMsg)

namespace {

const std::string PlainText = "text/plain; charset=utf-8";
// Answers are fixed by the data file and the query; the ETag tells a new data file.
const std::string Cached = "public, max-age=3600";
const std::string NotCached = "no-store";

TServiceReply Plain(int status, std::string body)
{
    return { status, PlainText, std::move(body), {}, NotCached };
}

// Has no body or content type, as the client reuses its own; the ETag and cache lifetime are sent
// again to renew that copy.
TServiceReply NotModified(std::string etag)
{
    return { 304, {}, {}, std::move(etag), Cached };
}

TServiceReply BadRequest(const EBadRequest &error)
{
    return Plain(400, error.Message().toStdString() + '\n');
}

// The HTTP status is 200 even when the geocoder's status is a failure, which the XML carries. The
// reply is uncached until the caller tags it.
TServiceReply XmlReply(
    const QString &name, TGeocoderStatus status, const std::vector<TFoundPlace> &places = {})
{
    return { 200, "text/xml; charset=utf-8", WriteGeocoderAnswer(name, status, places), {},
        NotCached };
}

// Latitude comes first in the text, unlike the field order of the point: "55.75,37.62" gives Lat
// 55.75 and Lon 37.62. A missing or extra part is refused, and the bounds themselves are accepted.
TGeoPoint ReadLl(const QString &text)
{
    const auto parts = QStringView(text).split(u',');
    if (parts.size() != 2)
        throw EBadRequest(u"malformed ll: expected lat,lon"_s);
    const auto lat = ReadNumber(parts[0]);
    const auto lon = ReadNumber(parts[1]);
    if (!lat || !lon)
        throw EBadRequest(u"malformed ll: expected lat,lon"_s);
    if (*lat < -90 || *lat > 90 || *lon < -180 || *lon > 180)
        throw EBadRequest(u"ll is out of range"_s);
    return TGeoPoint { .Lon = *lon, .Lat = *lat };
}

} // namespace

// The gateway may be null, in which case maps and places come from local data alone.
TMapService::TMapService(const TMapData &mapData, const TPlaceIndex &places,
    std::set<QString> acceptedKeys, TGateway *gateway, TDataDigest dataDigest)
    : FPlaces(places)
    , FRenderer(mapData)
    , FAcceptedKeys(std::move(acceptedKeys))
    , FGateway(gateway)
    , FDataDigest(std::move(dataDigest))
{ }

TServiceReply TMapService::Answer(const TServiceRequest &request) const
{
    try {
        if (request.Path == "/health")
            return Plain(200, "ok");
        if (request.Path == "/staticmap")
            return StaticMap(request.Query, request.IfNoneMatch);
        if (request.Path == "/maps/geo")
            return Geocode(request.Query, request.IfNoneMatch);
        return Plain(404, "not found\n");
    } catch (const std::exception &error) {
        qCWarning(ServiceLog).noquote().nospace()
            << "500 for " << QString::fromStdString(MaskedTarget(request.Path)) << ": "
            << QString::fromUtf8(error.what());
    } catch (...) {
        qCWarning(ServiceLog).noquote().nospace()
            << "500 for " << QString::fromStdString(MaskedTarget(request.Path))
            << ": an unknown exception";
    }
    return Plain(500, "internal error\n");
}

// Empty when a gateway is set or the digest is not known; callers take an empty tag to mean that
// the reply must not be cached.
std::string TMapService::ETagOf(std::string_view path, const TQueryParameters &parameters) const
{
    // Live answers change without the data file.
    const std::string digest = FGateway ? std::string() : FDataDigest.Value();
    if (digest.empty())
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(digest.data(), qsizetype(digest.size())));
    // The line breaks keep digest, path and query apart in the hash, so that text moved from one
    // to the next gives another tag.
    hash.addData("\n");
    hash.addData(QByteArrayView(path.data(), qsizetype(path.size())));
    hash.addData("\n");
    // The key does not change the answer, only whether there is one.
    const std::string query = parameters.Normalised("key");
    hash.addData(QByteArrayView(query.data(), qsizetype(query.size())));
    // Sixteen bytes of the hash make 32 hex digits; the quotes are part of the tag, as the
    // header's syntax wants and as the comparison expects.
    return '"' + hash.result().left(16).toHex().toStdString() + '"';
}

bool MatchesETag(std::string_view ifNoneMatch, std::string_view etag)
{
    // Without a tag nothing matches, not even "*", so the full answer is sent.
    if (etag.empty())
        return false;
    const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
    while (!ifNoneMatch.empty()) {
        const std::size_t comma = ifNoneMatch.find(',');
        std::string_view item = ifNoneMatch.substr(0, comma);
        // The last item has no comma, so the rest is dropped whole and the loop ends. For W/"a",
        // "b" the items compared are "a" and then "b", quotes included.
        ifNoneMatch.remove_prefix(comma == std::string_view::npos ? ifNoneMatch.size() : comma + 1);
        while (!item.empty() && isSpace(item.front()))
            item.remove_prefix(1);
        while (!item.empty() && isSpace(item.back()))
            item.remove_suffix(1);
        // If-None-Match compares weakly.
        if (item.starts_with("W/"))
            item.remove_prefix(2);
        if (item == "*" || item == etag)
            return true;
    }
    return false;
}

// A digest known beforehand is wrapped in a future that is already ready, so Value reads it just
// like one computed in the background.
TDataDigest::TDataDigest(std::string digest)
{
    std::promise<std::string> known;
    known.set_value(std::move(digest));
    FDigest = known.get_future().share();
}

TDataDigest TDataDigest::OfFile(const QString &fileName)
{
    TDataDigest digest;
    // Reading the whole file takes a good part of a second: start-up does not wait.
    digest.FDigest = std::async(std::launch::async, [fileName] {
        std::string value = DataFileDigest(fileName);
        if (value.empty())
            qCWarning(ServiceLog).noquote()
                << "cannot read" << fileName << "for its digest: answers go out without an ETag";
        return value;
    }).share();
    return digest;
}

std::string DataFileDigest(const QString &fileName)
{
    QFile file(fileName);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result().toHex().toStdString();
}

// Never waits: a zero timeout only asks whether the task is done. Until then the result is empty
// and replies go out untagged, and later requests pick up the digest once it is ready.
std::string TDataDigest::Value() const
{
    if (!FDigest.valid() || FDigest.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return {};
    return FDigest.get();
}

// No value means that the caller should use the local index: there is no live geocoder, or it
// failed or was busy and fallback is on. With fallback off the failed result is returned for the
// caller to report.
std::optional<TGeocoderResult> TMapService::AskLiveGeocoder(
    const std::optional<TGeoPoint> &point, const QString &text) const
{
    TNominatimGeocoder *geocoder = FGateway ? FGateway->Geocoder() : nullptr;
    if (!geocoder)
        return std::nullopt;
    TGeocoderResult result
        = point ? geocoder->Reverse(point->Lat, point->Lon) : geocoder->Search(text);
    if (result.Status == TGeocoderStatus::UpstreamFailed || result.Busy) {
        qCWarning(GatewayLog).noquote() << result.Reason;
        if (FGateway->FallbackLocal())
            return std::nullopt;
    }
    return result;
}

QImage TMapService::Render(const TStaticMapRequest &request) const
{
    TTileMaps *tiles = FGateway ? FGateway->Maps() : nullptr;
    if (!tiles)
        return FRenderer.Render(request.View, request.Markers);
    TStitchedMap map = tiles->Render(request.View, request.Markers);
    // Local rendering replaces the stitched map only if not one tile was shown: with 5 shown and 1
    // missing the partial map is kept.
    if (map.TilesShown == 0 && map.TilesMissing > 0 && FGateway->FallbackLocal())
        return FRenderer.Render(request.View, request.Markers);
    // A member of a local is not moved implicitly on return, hence the explicit move.
    return std::move(map.Image);
}

// An empty set of keys lets every request in, with or without a key.
bool TMapService::Accepts(const std::optional<QString> &key) const
{
    return FAcceptedKeys.empty() || (key && FAcceptedKeys.contains(*key));
}

TServiceReply TMapService::StaticMap(std::string_view rawQuery, std::string_view ifNoneMatch) const
{
    try {
        const auto parameters = TQueryParameters::Parse(rawQuery);
        if (!Accepts(parameters.Value("key")))
            return Plain(403, "key not accepted\n");
        const TStaticMapRequest request = ReadStaticMapRequest(parameters);
        // The tag is compared after the key and the parameters are checked, so a refused or
        // malformed request cannot get a 304, and before rendering, which a match saves.
        std::string etag = ETagOf("/staticmap", parameters);
        if (MatchesETag(ifNoneMatch, etag))
            return NotModified(std::move(etag));
        const QByteArray png = EncodePng(Render(request));
        // Chosen before the tag is moved into the reply, since a moved-from string no longer tells
        // whether there was one.
        const std::string &cache = etag.empty() ? NotCached : Cached;
        return { 200, "image/png", png.toStdString(), std::move(etag), cache };
    } catch (const EBadRequest &error) {
        return BadRequest(error);
    }
}

TServiceReply TMapService::Geocode(std::string_view rawQuery, std::string_view ifNoneMatch) const
{
    try {
        const auto parameters = TQueryParameters::Parse(rawQuery);
        const auto output = parameters.Value("output");
        if (output && output->compare(u"xml"_s, Qt::CaseInsensitive) != 0)
            throw EBadRequest(u"unsupported output: only xml is answered"_s);

        const auto query = parameters.Value("q");
        const auto ll = parameters.Value("ll");
        if (query && ll)
            throw EBadRequest(u"q and ll exclude each other"_s);
        const QString name = query ? *query : ll.value_or(QString());
        if (!Accepts(parameters.Value("key")))
            return XmlReply(name, TGeocoderStatus::BadKey);

        // Parsed ahead of the ETag check, so that malformed coordinates give a 400 whatever tag
        // the client sends.
        std::optional<TGeoPoint> point;
        if (ll)
            point = ReadLl(*ll);
        const QString text = query.value_or(QString()).trimmed();
        std::string etag = ETagOf("/maps/geo", parameters);
        if (MatchesETag(ifNoneMatch, etag))
            return NotModified(std::move(etag));
        // For answers that the query and data settle. The busy and upstream failure replies bypass
        // it and stay uncached, as a retry may succeed.
        const auto tagged = [&etag](TServiceReply reply) {
            reply.ETag = etag;
            reply.CacheControl = etag.empty() ? NotCached : Cached;
            return reply;
        };
        if (!ll && text.isEmpty())
            return tagged(XmlReply(name, TGeocoderStatus::MissingQuery));

        std::vector<TFoundPlace> places;
        // A live result is final even when it has no places: the local index is not asked then,
        // and the answer is UnknownAddress.
        const std::optional<TGeocoderResult> live = AskLiveGeocoder(point, text);
        if (live && live->Busy)
            return Plain(503, "too many geocoder requests are waiting; try again\n");
        if (live && live->Status == TGeocoderStatus::UpstreamFailed)
            return XmlReply(name, TGeocoderStatus::UpstreamFailed);
        if (live) {
            places = live->Places;
        } else if (point) {
            places = FPlaces.PlacesAt(point->Lat, point->Lon);
        } else {
            const bool preferRussia
                = parameters.Value("gl").value_or(QString()).compare(u"ru"_s, Qt::CaseInsensitive)
                == 0;
            places = FPlaces.FindPlaces(text, preferRussia, MaxAnswerPlaces);
        }
        // The text search already gets this limit; the cut here holds live results and places
        // found by point to it as well.
        if (places.size() > MaxAnswerPlaces)
            places.resize(MaxAnswerPlaces);
        if (places.empty())
            return tagged(XmlReply(name, TGeocoderStatus::UnknownAddress));
        return tagged(XmlReply(name, TGeocoderStatus::Success, places));
    } catch (const EBadRequest &error) {
        return BadRequest(error);
    }
}
