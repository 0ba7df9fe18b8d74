// Street level on the real data file (Neubrandenburg from the josm extract): searches
// and reverse look-ups in-process, and a zoom-16 map over the city drawn and encoded
// against the encoding alone.

#include "bench/RealDataBenchmarks.h"
#include "mapdata/MapDatabase.h"
#include "service/MapRenderer.h"
#include "service/PngWriter.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

std::unique_ptr<TMapDatabase> &Database()
{
    static std::unique_ptr<TMapDatabase> database;
    return database;
}

const char *const Searches[] = {
    "Friedrich-Engels-Ring 53, Neubrandenburg",
    "neubrandenburg friedrich-engels-ring 53",
    "Fasanenstr. 17",
    "Friedrich-Engels-Ring",
    "a a a a a a a a a a a a",
};

void BM_StreetSearch(benchmark::State &state)
{
    const QString query = QString::fromUtf8(Searches[state.range(0)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(Database()->FindPlaces(query, true, 10));
    state.SetLabel(Searches[state.range(0)]);
}

// At house 53 of the ring, in a street away from houses, and between villages.
const double ReversePoints[][2] = {
    { 53.5571071, 13.2674573 },
    { 53.5609, 13.2618 },
    { 53.5900, 13.1500 },
};

void BM_StreetReverse(benchmark::State &state)
{
    const double *point = ReversePoints[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(Database()->PlacesAt(point[0], point[1]));
}

// The city centre and the ring road, as the program shows an address found there.
TMapView CityView(int zoom)
{
    return TMapView { 53.5571, 13.2675, zoom, 640, 640 };
}

void BM_StreetRenderAndEncode(benchmark::State &state)
{
    const TMapRenderer renderer(*Database());
    const TMapView view = CityView(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodePng(renderer.Render(view, {})));
}

void BM_StreetEncodeOnly(benchmark::State &state)
{
    const QImage picture = TMapRenderer(*Database()).Render(CityView(int(state.range(0))), {});
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodePng(picture));
}

} // namespace

BENCHMARK(BM_StreetSearch)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreetReverse)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreetRenderAndEncode)->Arg(14)->Arg(16)->Arg(17)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreetEncodeOnly)->Arg(14)->Arg(16)->Arg(17)->Unit(benchmark::kMillisecond);

int main(int argc, char *argv[])
{
    return RunBenchmarksOnRealData(argc, argv, Database());
}
