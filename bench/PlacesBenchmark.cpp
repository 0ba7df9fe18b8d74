// Reading a geocoder answer into points and result rows, for answers of growing size.

#include "bench/GeneratedAnswers.h"
#include "features/search/Places.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

std::vector<TResultRow> RowsOf(const TPointList &points)
{
    std::vector<TResultRow> rows;
    rows.reserve(points.size());
    for (const auto &point : points)
        rows.push_back(ResultRowOf(*point));
    return rows;
}

// The app's own work once the answer is loaded: the walk, the numbers, the row texts.
void BM_ReadPlacesIntoRows(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    TMemoryStream stream;
    const QByteArray answer = ServiceAnswer(count);
    state.counters["bytes/place"] = double(answer.size()) / count;
    stream.Assign(answer);
    TXMLDocument document;
    document.LoadFromStream(stream);
    for (auto _ : state) {
        const TPointList points = ReadPlaces(document);
        const std::vector<TResultRow> rows = RowsOf(points);
        benchmark::DoNotOptimize(rows.data());
        if (static_cast<int>(rows.size()) != count)
            state.SkipWithError("places lost");
    }
    state.SetComplexityN(count);
}

// The same with the parse of the answer by libxml2 included.
void BM_LoadAndReadPlaces(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    TMemoryStream stream;
    stream.Assign(ServiceAnswer(count));
    for (auto _ : state) {
        TXMLDocument document;
        document.LoadFromStream(stream);
        const std::vector<TResultRow> rows = RowsOf(ReadPlaces(document));
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetComplexityN(count);
}

} // namespace

BENCHMARK(BM_ReadPlacesIntoRows)
    ->RangeMultiplier(10)
    ->Range(10, 100000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAndReadPlaces)
    ->RangeMultiplier(10)
    ->Range(10, 100000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
