#pragma once

#include "mapdata/MapData.h"
#include "service/MapRenderer.h"
#include "service/QueryString.h"
#include "service/gateway/Gateway.h"

#include <QLoggingCategory>
#include <QString>

#include <future>
#include <set>
#include <string>
#include <string_view>

// Warnings of the service: every answer 500 with its reason, the data file's troubles.
Q_DECLARE_LOGGING_CATEGORY(ServiceLog)

// The data file's digest, as the ETags take it: given, or read by a thread of its own
// while the service already answers (without ETags until it is known).
class TDataDigest
{
public:
    TDataDigest() = default;
    TDataDigest(std::string digest);
    TDataDigest(const char *digest)
        : TDataDigest(std::string(digest))
    { }
    static TDataDigest OfFile(const QString &fileName);

    // Empty until it is known, and for a file that could not be read.
    std::string Value() const;

private:
    std::shared_future<std::string> FDigest;
};

// SHA-256 of a file's bytes in hex; empty when it cannot be read.
std::string DataFileDigest(const QString &fileName);

// One HTTP request as the service reads it.
struct TServiceRequest
{
    std::string_view Path; // decoded
    std::string_view Query; // raw, without "?" and fragment
    std::string_view IfNoneMatch; // the header as it came; empty when absent
};

// One HTTP answer of the service. ETag and CacheControl, when not empty, go out as
// those headers.
struct TServiceReply
{
    int Status = 200;
    std::string ContentType;
    std::string Body;
    std::string ETag;
    std::string CacheControl;
};

// The service's answers to its request forms, apart from HTTP: a raw query string in,
// status, type and body out. Bad requests get 400 with a one-line reason; nothing in a
// request reads a file or reaches the network. Safe to call from several threads at
// once when the data is.
class TMapService
{
public:
    // With no accepted keys every key, and a missing one, is accepted. With a gateway,
    // maps and places come from the live services it names, and from the local data
    // only where it has none or falls back to it. dataDigest names the local data's
    // build: answers of the same query from the same data carry one ETag (live answers
    // carry none).
    TMapService(const TMapData &mapData, const TPlaceIndex &places, std::set<QString> acceptedKeys,
        TGateway *gateway = nullptr, TDataDigest dataDigest = {});

    // Any request: "/health", the two request forms below, 404 for the rest. A failure
    // inside (the data file damaged, memory) is logged with its reason and answers 500.
    TServiceReply Answer(const TServiceRequest &request) const;

    // "/staticmap": a PNG picture; HTTP 403 for a key not accepted.
    TServiceReply StaticMap(std::string_view rawQuery, std::string_view ifNoneMatch = {}) const;
    // "/maps/geo" by "q" (address) or "ll" (coordinates): the geocoder's XML answer,
    // status 610 inside it for a key not accepted.
    TServiceReply Geocode(std::string_view rawQuery, std::string_view ifNoneMatch = {}) const;

private:
    bool Accepts(const std::optional<QString> &key) const;
    QImage Render(const TStaticMapRequest &request) const;
    // The live geocoder's result; none where there is no live geocoder, or where it
    // failed and the local data answers instead.
    std::optional<TGeocoderResult> AskLiveGeocoder(
        const std::optional<TGeoPoint> &point, const QString &text) const;
    std::string ETagOf(std::string_view path, const TQueryParameters &parameters) const;

    const TPlaceIndex &FPlaces;
    TMapRenderer FRenderer;
    std::set<QString> FAcceptedKeys;
    TGateway *FGateway;
    TDataDigest FDataDigest;
};

// Whether an If-None-Match header ("*", or a list of tags, weak or strong) takes in the tag.
bool MatchesETag(std::string_view ifNoneMatch, std::string_view etag);

// The most places one geocoder answer lists.
constexpr int MaxAnswerPlaces = 10;
