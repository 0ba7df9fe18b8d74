/*
 * Answers address searches and coordinate lookups through a live geocoder. Search and Reverse each
 * build a cache key and an address and hand both to Ask, which looks in the cache, waits for a
 * slot from the pacer, fetches, and has ReadNominatimAnswer turn the JSON into places. FMutex
 * guards the cache alone and is not held while waiting or fetching, so a slow upstream does not
 * hold up answers that are already cached.
 */
#include "service/gateway/NominatimGeocoder.h"

#include "common/Numbers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The first of the keys that the address has, in the order given.
QString FirstOf(const QJsonObject &address, std::initializer_list<const char *> keys)
{
    // A value that is missing, blank or not a string reads as empty and lets the next key try:
    // with "city" blank and "town" set to "Tver", the locality is "Tver".
    for (const char *key : keys) {
        const QString value = address.value(QLatin1StringView(key)).toString().trimmed();
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

// Coordinates come as strings in this interface, and as numbers from some servers.
std::optional<double> NumberOf(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble();
    return ReadNumber(value.toString());
}

// Only the coordinates are required. An item without them, or with a latitude beyond 90 or a
// longitude beyond 180 degrees either way, gives nothing and the caller skips it; missing address
// parts just stay empty.
std::optional<TFoundPlace> ReadPlace(const QJsonObject &item)
{
    const auto lat = NumberOf(item.value(u"lat"_s));
    const auto lon = NumberOf(item.value(u"lon"_s));
    if (!lat || !lon || std::abs(*lat) > 90 || std::abs(*lon) > 180)
        return std::nullopt;

    const QJsonObject address = item.value(u"address"_s).toObject();
    TFoundPlace place;
    place.Lat = *lat;
    place.Lon = *lon;
    place.CountryCode = address.value(u"country_code"_s).toString().trimmed().toUpper();
    place.CountryName = FirstOf(address, { "country" });
    place.AdministrativeArea = FirstOf(address, { "state", "region", "province", "county" });
    place.Locality = FirstOf(address, { "city", "town", "village", "hamlet", "municipality" });
    place.Thoroughfare = FirstOf(
        address, { "road", "pedestrian", "square", "footway", "path", "residential", "place" });
    place.Premise = FirstOf(address, { "house_number" });

    // Empty parts are left out so that no doubled commas appear: street "Arbat", house "7", no
    // locality or region and country "Russia" give "Arbat, 7, Russia". The geocoder's own
    // display_name serves only when there are no parts.
    QStringList parts;
    for (const QString &part : { place.Thoroughfare, place.Premise, place.Locality,
             place.AdministrativeArea, place.CountryName }) {
        if (!part.isEmpty())
            parts.append(part);
    }
    place.Address
        = parts.isEmpty() ? item.value(u"display_name"_s).toString() : parts.join(u", "_s);

    // [south, north, west, east], as strings.
    const QJsonArray box = item.value(u"boundingbox"_s).toArray();
    const auto south = box.size() == 4 ? NumberOf(box[0]) : std::nullopt;
    const auto north = box.size() == 4 ? NumberOf(box[1]) : std::nullopt;
    const auto west = box.size() == 4 ? NumberOf(box[2]) : std::nullopt;
    const auto east = box.size() == 4 ? NumberOf(box[3]) : std::nullopt;
    // One unreadable side drops the whole box. The box then shrinks to the place's own point, with
    // no width or height.
    if (south && north && west && east)
        place.Box = { .West = *west, .South = *south, .East = *east, .North = *north };
    else
        place.Box = { .West = *lon, .South = *lat, .East = *lon, .North = *lat };
    return place;
}

} // namespace

TGeocoderResult ReadNominatimAnswer(const QByteArray &json)
{
    TGeocoderResult result;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        result.Status = TGeocoderStatus::UpstreamFailed;
        result.Reason = u"the geocoder's answer is not JSON: "_s + error.errorString();
        return result;
    }
    QJsonArray items;
    if (document.isArray()) {
        items = document.array();
    } else if (document.isObject()) {
        const QJsonObject object = document.object();
        const QJsonValue failure = object.value(u"error"_s);
        // The result still has its initial status, UnknownAddress, so this counts as an answer and
        // not as a failure, and Ask caches it.
        if (failure.isString()) // "Unable to geocode"
            return result;
        // An error that is not a string, such as an object with a code and a message, means that
        // the request itself was turned down. The whole object goes into the reason for the log.
        if (!failure.isUndefined()) {
            result.Status = TGeocoderStatus::UpstreamFailed;
            result.Reason = u"the geocoder refused: "_s
                + QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
            return result;
        }
        // A single place becomes a list of one, so that reverse and search answers share the loop
        // below.
        items.append(object);
    } else {
        result.Status = TGeocoderStatus::UpstreamFailed;
        result.Reason = u"the geocoder's answer is neither a list nor a place"_s;
        return result;
    }
    for (const QJsonValue &item : items) {
        if (auto place = ReadPlace(item.toObject()))
            result.Places.push_back(std::move(*place));
    }
    // A list whose items were dropped for bad coordinates ends up the same as an empty one.
    result.Status
        = result.Places.empty() ? TGeocoderStatus::UnknownAddress : TGeocoderStatus::Success;
    return result;
}

// The pacer is set up from FOptions, as the parameter has been moved from by then. This relies on
// FOptions being declared before FPacer.
TNominatimGeocoder::TNominatimGeocoder(TNominatimOptions options, TUpstreamClient &upstream)
    : FOptions(std::move(options))
    , FUpstream(upstream)
    , FPacer(FOptions.Interval, FOptions.MaxWaiting)
{ }

// The text is trimmed and its runs of blanks become one before it is used. The cache key is also
// case-folded, so "Arbat 7" and "  ARBAT  7" share an entry, while the upstream gets the letters
// as typed.
TGeocoderResult TNominatimGeocoder::Search(const QString &text)
{
    const QString query = text.simplified();
    if (query.isEmpty()) {
        TGeocoderResult result;
        result.Status = TGeocoderStatus::MissingQuery;
        return result;
    }
    // Encoding turns "&" into "%26", so the text cannot add parameters of its own to the request.
    const std::string encoded = QUrl::toPercentEncoding(query).toStdString();
    return Ask("q:" + query.toCaseFolded().toStdString(),
        FOptions.BaseUrl + "/search?q=" + encoded
            + "&format=jsonv2&addressdetails=1&limit=10&accept-language=ru");
}

// The key and the address use the same formatted text, so points that format alike share one
// answer. The prefixes "ll:" and "q:" keep lookups and searches apart in the one cache.
TGeocoderResult TNominatimGeocoder::Reverse(double lat, double lon)
{
    const std::string latText = FormatDegrees(lat).toStdString();
    const std::string lonText = FormatDegrees(lon).toStdString();
    return Ask("ll:" + latText + ',' + lonText,
        FOptions.BaseUrl + "/reverse?lat=" + latText + "&lon=" + lonText
            + "&format=jsonv2&addressdetails=1&accept-language=ru");
}

TGeocoderResult TNominatimGeocoder::Ask(const std::string &key, const std::string &url)
{
    {
        const std::lock_guard lock(FMutex);
        const auto found = FCache.find(key);
        if (found != FCache.end()) {
            if (found->second.Until > std::chrono::steady_clock::now())
                return found->second.Result;
            FCache.erase(found);
        }
    }
    TGeocoderResult result;
    // A cached answer has returned by now, so only requests that go upstream take a slot. A full
    // queue is marked by Busy, with the status left at its initial value.
    if (!FPacer.WaitForSlot()) {
        result.Busy = true;
        result.Reason = u"too many geocoder requests waiting"_s;
        return result;
    }
    const TUpstreamReply reply = FUpstream.Fetch(url);
    if (!reply.Completed) {
        result.Status = TGeocoderStatus::UpstreamFailed;
        result.Reason = u"the geocoder did not answer: "_s + QString::fromStdString(reply.Error);
        return result;
    }
    if (!reply.Ok()) {
        result.Status = TGeocoderStatus::UpstreamFailed;
        result.Reason = u"the geocoder answered HTTP %1"_s.arg(reply.Status);
        return result;
    }
    result = ReadNominatimAnswer(QByteArray::fromStdString(reply.Body));
    // Failures are not cached, so the next identical query asks again. "Nothing found" goes on to
    // be cached like a success.
    if (result.Status == TGeocoderStatus::UpstreamFailed)
        return result;

    const std::lock_guard lock(FMutex);
    // Entries live equally long, so the one that expires first is also the one stored first. The
    // search for it walks the whole map, but only when the cache is full.
    if (FCache.size() >= FOptions.MaxCached) {
        const auto oldest = std::min_element(FCache.begin(), FCache.end(),
            [](const auto &a, const auto &b) { return a.second.Until < b.second.Until; });
        FCache.erase(oldest);
    }
    FCache[key] = { result, std::chrono::steady_clock::now() + FOptions.CacheFor };
    return result;
}
