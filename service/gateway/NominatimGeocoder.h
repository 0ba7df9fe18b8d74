#pragma once

#include "mapdata/MapData.h"
#include "service/GeocoderAnswer.h"
#include "service/gateway/RequestPacer.h"
#include "service/gateway/UpstreamClient.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// What a live geocoder said, in the service's own terms.
struct TGeocoderResult
{
    TGeocoderStatus Status = TGeocoderStatus::UnknownAddress;
    std::vector<TFoundPlace> Places;
    bool Busy = false; // turned away by the request queue; nothing was asked
    QString Reason; // why the upstream failed, for the log
};

// Reads a search (an array) or reverse (one object) answer of the common geocoder JSON
// interface (format=jsonv2 with addressdetails) into places: the address from its
// parts, "street, number, locality, region, country", as the service's own answers
// give it. An answer that is not such JSON is a failure with its reason; an empty array
// or {"error": "..."} is "nothing found".
TGeocoderResult ReadNominatimAnswer(const QByteArray &json);

struct TNominatimOptions
{
    std::string BaseUrl; // "https://nominatim.openstreetmap.org", no trailing "/"
    std::chrono::milliseconds Interval { 1000 }; // between two upstream requests
    std::size_t MaxWaiting = 5;
    std::chrono::hours CacheFor { 24 };
    std::size_t MaxCached = 10000;
};

// Forwards the service's geocoder requests to a live geocoder of that interface, in
// Russian, at most one request an interval, with identical queries answered from a
// cache while it is fresh. Safe to call from several threads at once.
class TNominatimGeocoder
{
public:
    TNominatimGeocoder(TNominatimOptions options, TUpstreamClient &upstream);

    TGeocoderResult Search(const QString &text);
    TGeocoderResult Reverse(double lat, double lon);

private:
    TGeocoderResult Ask(const std::string &key, const std::string &url);

    struct TCached
    {
        TGeocoderResult Result;
        std::chrono::steady_clock::time_point Until;
    };

    TNominatimOptions FOptions;
    TUpstreamClient &FUpstream;
    TRequestPacer FPacer;
    std::mutex FMutex;
    std::map<std::string, TCached> FCache;
};
