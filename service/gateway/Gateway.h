#pragma once

#include "service/gateway/NominatimGeocoder.h"
#include "service/gateway/TileCache.h"
#include "service/gateway/TileMaps.h"
#include "service/gateway/UpstreamClient.h"

#include <QLoggingCategory>
#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

Q_DECLARE_LOGGING_CATEGORY(GatewayLog)

// Where the service's answers come from when it is a gateway to live services.
struct TGatewayOptions
{
    std::string TileTemplate; // "https://host/{z}/{x}/{y}.png"; empty: maps from local data
    std::string GeocoderUrl; // the geocoder's base address; empty: the local geocoder
    QString Contact; // an e-mail or web address for the operators of the live services
    QString TileCredit = QStringLiteral("© OpenStreetMap contributors");
    bool FallbackLocal = false; // answer from local data when the live service fails
    QString TileCacheFolder; // empty: $XDG_CACHE_HOME/ravelin/tiles
    std::int64_t TileCacheBytes = std::int64_t(512) * 1024 * 1024;
    // The public geocoder allows one request a second; a queue of five waits at most
    // five seconds, which with the upstream's ten stays inside the program's patience.
    std::chrono::milliseconds GeocoderInterval { 1000 };
    std::size_t GeocoderQueue = 5;

    bool Enabled() const noexcept { return !TileTemplate.empty() || !GeocoderUrl.empty(); }
};

// The [gateway] section of the service's own settings file, over the given options:
// tiles, geocoder, contact, credit, fallback ("local"), tileCache, tileCacheMegabytes.
// The reason when a value does not read.
std::optional<QString> ReadGatewaySettings(const QString &path, TGatewayOptions &options);

// $XDG_CONFIG_HOME/ravelin/ravelin-mapd.conf (~/.config when unset); empty without HOME.
QString GatewaySettingsPath(const QProcessEnvironment &environment);
// $XDG_CACHE_HOME/ravelin/tiles (~/.cache when unset); empty without HOME.
QString DefaultTileCacheFolder(const QProcessEnvironment &environment);

// The reason the service must not start with these options: a malformed address, or
// a public server of the OpenStreetMap project without a contact, which its usage
// policy asks of every client.
std::optional<QString> CheckGatewayOptions(const TGatewayOptions &options);

// "ravelin-mapd/VERSION (+CONTACT)": what the live services see of us.
std::string GatewayUserAgent(const QString &contact);

// The live sources the service answers from, made from the options.
class TGateway
{
public:
    explicit TGateway(const TGatewayOptions &options);

    TTileMaps *Maps() const noexcept { return FMaps.get(); }
    TNominatimGeocoder *Geocoder() const noexcept { return FGeocoder.get(); }
    bool FallbackLocal() const noexcept { return FFallbackLocal; }

private:
    bool FFallbackLocal;
    std::unique_ptr<TUpstreamClient> FUpstream;
    std::unique_ptr<TTileCache> FCache;
    std::unique_ptr<TTileMaps> FMaps;
    std::unique_ptr<TNominatimGeocoder> FGeocoder;
};
