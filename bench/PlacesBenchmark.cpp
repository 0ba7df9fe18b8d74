// Reading a geocoder answer into points and result rows, for answers of growing size.

#include "features/search/Places.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// A namespaced answer of `count` places, shaped like the service's.
QByteArray AnswerOf(int count)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<kml xmlns=\"http://earth.google.com/kml/2.0\"><Response>"
                     "<name>улица Ленина</name><Status><code>200</code></Status>\n";
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        xml += "<Placemark id=\"p" + n + "\"><address>Россия, город " + n + ", улица Ленина, " + n
            + "</address><AddressDetails Accuracy=\"8\"/><Point><coordinates>"
            + QByteArray::number(30 + (i % 1000) / 1000.0, 'f', 6) + ","
            + QByteArray::number(59 + (i % 997) / 1000.0, 'f', 6)
            + ",0</coordinates></Point></Placemark>\n";
    }
    return xml + "</Response></kml>\n";
}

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
    stream.Assign(AnswerOf(count));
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
    stream.Assign(AnswerOf(count));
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
