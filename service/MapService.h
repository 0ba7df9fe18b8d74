#pragma once

#include "mapdata/MapData.h"
#include "service/MapRenderer.h"
#include "service/gateway/Gateway.h"

#include <QString>

#include <set>
#include <string>
#include <string_view>

// One HTTP answer of the service.
struct TServiceReply
{
    int Status = 200;
    std::string ContentType;
    std::string Body;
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
    // only where it has none or falls back to it.
    TMapService(const TMapData &mapData, const TPlaceIndex &places, std::set<QString> acceptedKeys,
        TGateway *gateway = nullptr);

    // "/staticmap": a PNG picture; HTTP 403 for a key not accepted.
    TServiceReply StaticMap(std::string_view rawQuery) const;
    // "/maps/geo" by "q" (address) or "ll" (coordinates): the geocoder's XML answer,
    // status 610 inside it for a key not accepted.
    TServiceReply Geocode(std::string_view rawQuery) const;

private:
    bool Accepts(const std::optional<QString> &key) const;
    QImage Render(const TStaticMapRequest &request) const;
    // The live geocoder's result; none where there is no live geocoder, or where it
    // failed and the local data answers instead.
    std::optional<TGeocoderResult> AskLiveGeocoder(
        const std::optional<TGeoPoint> &point, const QString &text) const;

    const TPlaceIndex &FPlaces;
    TMapRenderer FRenderer;
    std::set<QString> FAcceptedKeys;
    TGateway *FGateway;
};

// The most places one geocoder answer lists.
constexpr int MaxAnswerPlaces = 10;
