#pragma once

#include "common/Mercator.h"
#include "service/StaticMapRequest.h"
#include "service/gateway/TileCache.h"
#include "service/gateway/UpstreamClient.h"

#include <QImage>
#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A tile address template such as "https://tile.openstreetmap.org/{z}/{x}/{y}.png":
// http or https, with {z}, {x} and {y} each once. The reason when it is not one.
std::optional<QString> CheckTileTemplate(const std::string &tileTemplate);
std::string TileUrl(const std::string &tileTemplate, int zoom, int x, int y);

// The 256-pixel tile with the pattern shown where a tile could not be had.
const QImage &NoDataTile();

struct TStitchedMap
{
    QImage Image;
    int TilesShown = 0; // tiles of the world the picture covers that came, fresh or stale
    int TilesMissing = 0; // those drawn as NoDataTile()
};

// Static maps stitched from the 256-pixel Web Mercator tiles of a tile server: the
// tiles the view covers, the markers over them as on rendered maps, and the credit the
// tile source asks for. Tiles come from the cache while fresh; the rest are fetched at
// once, and a tile whose fetch fails shows its stale copy, else the no-data pattern.
class TTileMaps
{
public:
    TTileMaps(
        std::string tileTemplate, QString credit, TUpstreamClient &upstream, TTileCache *cache);

    TStitchedMap Render(const TMapView &view, const std::vector<TMarker> &markers) const;

    // How long a tile without caching headers stays fresh.
    static constexpr std::chrono::hours DefaultFreshness { 7 * 24 };
    // Decoded tiles kept in memory (256 KiB each): a few views' worth.
    static constexpr std::size_t MaxDecodedTiles = 128;

private:
    struct TDecoded
    {
        QImage Image;
        std::chrono::system_clock::time_point FreshUntil;
        std::uint64_t LastUse = 0;
    };

    std::optional<QImage> FreshDecoded(const std::string &url) const;
    void KeepDecoded(const std::string &url, const QImage &image,
        std::chrono::system_clock::time_point freshUntil) const;

    std::string FTemplate;
    QString FCredit;
    TUpstreamClient &FUpstream;
    TTileCache *FCache;
    // Decoding the cached tiles would cost more than stitching them.
    mutable std::mutex FDecodedMutex;
    mutable std::map<std::string, TDecoded> FDecoded;
    mutable std::uint64_t FClock = 0;
};
