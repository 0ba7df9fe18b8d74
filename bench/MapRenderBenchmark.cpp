// The service's static maps on the real data file: rendering plus PNG encoding of a
// 640x640 map against the encoding alone, and /staticmap throughput over loopback.

#include "bench/RealDataBenchmarks.h"
#include "mapdata/MapDatabase.h"
#include "service/HttpFront.h"
#include "service/MapRenderer.h"
#include "service/MapService.h"
#include "service/PngWriter.h"

#include <QBuffer>
#include <QImageWriter>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

std::unique_ptr<TMapDatabase> &Database()
{
    static std::unique_ptr<TMapDatabase> database;
    return database;
}

TMapView InitialView(int zoom)
{
    return TMapView { 59.944265, 30.319948, zoom, 640, 640 };
}

std::vector<TMarker> InitialMarker()
{
    TMarker marker;
    marker.Lat = 59.944265;
    marker.Lon = 30.319948;
    ReadMarkerStyle(u"blues"_s, marker);
    return { marker };
}

void BM_RenderAndEncode(benchmark::State &state)
{
    const TMapRenderer renderer(*Database());
    const TMapView view = InitialView(int(state.range(0)));
    const auto markers = InitialMarker();
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodePng(renderer.Render(view, markers)));
}

void BM_EncodeOnly(benchmark::State &state)
{
    const QImage picture
        = TMapRenderer(*Database()).Render(InitialView(int(state.range(0))), InitialMarker());
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodePng(picture));
}

// Qt's own encoder, which the service used before: adaptive filters and zlib's default level.
void BM_EncodeQt(benchmark::State &state)
{
    const QImage picture
        = TMapRenderer(*Database()).Render(InitialView(int(state.range(0))), InitialMarker());
    qint64 size = 0;
    for (auto _ : state) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter(&buffer, "png").write(picture);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["bytes"] = double(size);
}

// The pictures the writer's settings are chosen on: the base map at zoom 3 and 10, and
// street maps over Neubrandenburg at zoom 14 and 16 (where the data file has the city).
TMapView SettingsView(int picture)
{
    switch (picture) {
    case 0:
        return InitialView(3);
    case 1:
        return InitialView(10);
    case 2:
        return TMapView { 53.5571, 13.2675, 14, 640, 640 };
    default:
        break;
    }
    return TMapView { 53.5571, 13.2675, 16, 640, 640 };
}

// The writer's choices on the real pictures: filter and compression level.
void BM_EncodeSettings(benchmark::State &state)
{
    const auto picture = int(state.range(0));
    const QImage image = TMapRenderer(*Database())
                             .Render(SettingsView(picture),
                                 picture < 2 ? InitialMarker() : std::vector<TMarker>());
    TPngSettings settings;
    settings.Filter = TPngSettings::TFilter(state.range(1));
    settings.ZlibLevel = int(state.range(2));
    qint64 size = 0;
    for (auto _ : state) {
        const QByteArray bytes = EncodePng(image, settings);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["bytes"] = double(size);
    static const char *const Pictures[] = { "z3", "z10", "streets z14", "streets z16" };
    static const char *const Filters[] = { "none", "sub", "up", "average", "paeth", "adaptive" };
    state.SetLabel(std::string(Pictures[picture]) + ", " + Filters[state.range(1)] + " level "
        + std::to_string(state.range(2)));
}

// Requests from `clients` connections at once, each waiting for its answer before the
// next, so that at most that many maps are drawn at a time.
void BM_StaticMapThroughput(benchmark::State &state)
{
    const int clients = int(state.range(0));
    constexpr int RequestsPerClient = 8;
    const TMapService service(*Database(), *Database(), {});
    THttpFront front(service, nullptr);
    const int port = front.Bind("127.0.0.1", 0);
    if (port <= 0) {
        state.SkipWithError("cannot listen on the loopback address");
        return;
    }
    std::thread serving([&front] { front.Serve(); });

    std::atomic<int> failures = 0;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int client = 0; client < clients; ++client)
            threads.emplace_back([&, client] {
                httplib::Client connection("127.0.0.1", port);
                connection.set_keep_alive(true);
                for (int request = 0; request < RequestsPerClient; ++request) {
                    // A slightly different view each time: nothing is cached anyway.
                    const double lon = 30.30 + 0.001 * (client * RequestsPerClient + request);
                    const std::string target = "/staticmap?center=59.944265," + std::to_string(lon)
                        + "&zoom=10&size=640x640&markers=59.944265,30.319948,blues&maptype=mobile"
                          "&key=";
                    const auto result = connection.Get(target.c_str());
                    if (!result || result->status != 200)
                        ++failures;
                }
            });
        for (auto &thread : threads)
            thread.join();
    }
    front.Stop();
    serving.join();
    if (failures > 0)
        state.SkipWithError("some requests failed");
    state.SetItemsProcessed(state.iterations() * clients * RequestsPerClient);
}

BENCHMARK(BM_RenderAndEncode)->Arg(3)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeOnly)->Arg(3)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeQt)->Arg(3)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeSettings)
    ->ArgsProduct({ { 0, 1, 2, 3 },
        { TPngSettings::None, TPngSettings::Sub, TPngSettings::Up, TPngSettings::Paeth,
            TPngSettings::Adaptive },
        { 1, 2, 3, 6 } })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StaticMapThroughput)
    ->Arg(1)
    ->Arg(2)
    ->Arg(int(std::max(1u, std::thread::hardware_concurrency())))
    ->Iterations(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char *argv[])
{
    return RunBenchmarksOnRealData(argc, argv, Database());
}
