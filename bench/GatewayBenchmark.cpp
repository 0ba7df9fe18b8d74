// The gateway's static maps: a 640x640 view stitched from cached tiles and encoded,
// against the encoding alone; and a first view whose twelve tiles come from a loopback
// tile server, against the bare transfer of the same twelve tiles and the encoding of
// its picture. The tiles are the
// service's own renderings of the real data file, so that they hold what map tiles hold.

#include "bench/RealDataBenchmarks.h"
#include "mapdata/MapDatabase.h"
#include "service/MapRenderer.h"
#include "service/PngWriter.h"
#include "service/gateway/Gateway.h"
#include "tests/support/TestServer.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int TileSide = 256;
constexpr int Zoom = 10;

struct TTileWorld
{
    std::unique_ptr<TTestServer> Server;
    std::string Template;
    std::vector<std::string> Urls; // of the twelve tiles of the first view
};

std::unique_ptr<TMapDatabase> &Database()
{
    static std::unique_ptr<TMapDatabase> database;
    return database;
}

void ServeTiles(TTileWorld &world);

// Made at first use, once the data file is open.
TTileWorld &World()
{
    static TTileWorld world = [] {
        TTileWorld made;
        ServeTiles(made);
        return made;
    }();
    return world;
}

TMapView CachedView()
{
    return TMapView {
        .CenterLat = 59.944265, .CenterLon = 30.319948, .Zoom = Zoom, .Width = 640, .Height = 640
    };
}

// Four tiles across and three down, edge to edge: twelve tiles, no more. A quarter pixel
// off the tile corner, so that rounding in the projection cannot reach a thirteenth.
TMapView TwelveTileView()
{
    const double x = (std::floor(WorldX(30.319948, Zoom) / TileSide) + 2) * TileSide + 0.25;
    const double y = (std::floor(WorldY(59.944265, Zoom) / TileSide) + 1.5) * TileSide + 0.25;
    return TMapView { .CenterLat = LatAtWorldY(y, Zoom),
        .CenterLon = LonAtWorldX(x, Zoom),
        .Zoom = Zoom,
        .Width = 4 * TileSide,
        .Height = 3 * TileSide };
}

QByteArray RenderedTile(const TMapRenderer &renderer, int x, int y)
{
    const TMapView view { .CenterLat = LatAtWorldY((y + 0.5) * TileSide, Zoom),
        .CenterLon = LonAtWorldX((x + 0.5) * TileSide, Zoom),
        .Zoom = Zoom,
        .Width = TileSide,
        .Height = TileSide };
    return EncodePng(renderer.Render(view, {}));
}

// Serves the tiles around St Petersburg that both views cover.
void ServeTiles(TTileWorld &world)
{
    ClearProxyEnvironment();
    world.Server = std::make_unique<TTestServer>();
    world.Template = QString(world.Server->BaseUrl() + u"/tiles/{z}/{x}/{y}.png"_s).toStdString();
    const TMapRenderer renderer(*Database());
    const int centerX = int(WorldX(30.319948, Zoom) / TileSide);
    const int centerY = int(WorldY(59.944265, Zoom) / TileSide);
    for (int x = centerX - 2; x <= centerX + 4; ++x)
        for (int y = centerY - 2; y <= centerY + 3; ++y)
            world.Server->SetReply(QByteArray("/tiles/") + QByteArray::number(Zoom) + '/'
                    + QByteArray::number(x) + '/' + QByteArray::number(y) + ".png",
                Reply(RenderedTile(renderer, x, y)));
    for (int x = centerX; x < centerX + 4; ++x)
        for (int y = centerY; y < centerY + 3; ++y)
            world.Urls.push_back(TileUrl(world.Template, Zoom, x, y));
}

TUpstreamClient &Upstream()
{
    static TUpstreamClient upstream(TUpstreamOptions { .UserAgent = "ravelin-mapd benchmark" });
    return upstream;
}

void BM_StitchFromCacheAndEncode(benchmark::State &state)
{
    QTemporaryDir folder;
    TTileCache cache(folder.path(), 256 * 1024 * 1024);
    const TTileMaps maps(World().Template, u"© OpenStreetMap contributors"_s, Upstream(), &cache);
    maps.Render(CachedView(), {}); // fills the cache
    const auto fetched = World().Server->Requests().size();
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodePng(maps.Render(CachedView(), {}).Image));
    if (World().Server->Requests().size() != fetched)
        state.SkipWithError("a cached view went to the tile server");
}

void BM_EncodeOnly(benchmark::State &state)
{
    QTemporaryDir folder;
    TTileCache cache(folder.path(), 256 * 1024 * 1024);
    const TTileMaps maps(World().Template, u"© OpenStreetMap contributors"_s, Upstream(), &cache);
    const QImage picture = maps.Render(CachedView(), {}).Image;
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodePng(picture));
}

// No cache: every iteration fetches the twelve tiles over loopback.
void BM_FirstViewOfTwelveTiles(benchmark::State &state)
{
    const TTileMaps maps(World().Template, u"© OpenStreetMap contributors"_s, Upstream(), nullptr);
    int missing = 0;
    for (auto _ : state) {
        const TStitchedMap map = maps.Render(TwelveTileView(), {});
        missing += map.TilesMissing + (map.TilesShown == 12 ? 0 : 1);
        benchmark::DoNotOptimize(EncodePng(map.Image));
    }
    if (missing != 0)
        state.SkipWithError("the view did not show exactly its twelve tiles");
    state.counters["tiles"] = 12;
}

// The other floor under the first view: its picture encoded.
void BM_EncodeFirstViewOnly(benchmark::State &state)
{
    const TTileMaps maps(World().Template, u"© OpenStreetMap contributors"_s, Upstream(), nullptr);
    const QImage picture = maps.Render(TwelveTileView(), {}).Image;
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodePng(picture));
}

// The floor under the first view: the same twelve tiles fetched, nothing drawn.
void BM_FetchTwelveTilesAlone(benchmark::State &state)
{
    const std::vector<std::string> &urls = World().Urls;
    for (auto _ : state)
        benchmark::DoNotOptimize(Upstream().FetchAll(urls));
}

BENCHMARK(BM_StitchFromCacheAndEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstViewOfTwelveTiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeFirstViewOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchTwelveTilesAlone)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char *argv[])
{
    const int result = RunBenchmarksOnRealData(argc, argv, Database());
    World().Server.reset();
    return result;
}
