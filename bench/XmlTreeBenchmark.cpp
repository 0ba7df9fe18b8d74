// Loading a reverse-geocoding answer and building its tree as data, for answers of
// growing size.

#include "features/reverse/XmlTree.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

// An indented answer of about `nodes` nodes (six per place), shaped like the service's.
QByteArray AnswerOf(int nodes)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<kml xmlns=\"http://earth.google.com/kml/2.0\">\n<Response>\n";
    for (int i = 0; i < nodes / 6; ++i) {
        const QByteArray n = QByteArray::number(i);
        xml += "  <Placemark id=\"p" + n + "\">\n    <address>Россия, город " + n
            + ", улица Ленина, " + n + "</address>\n    <Point>\n      <coordinates>30." + n
            + ",59." + n + ",0</coordinates>\n    </Point>\n  </Placemark>\n";
    }
    return xml + "</Response>\n</kml>\n";
}

void BM_LoadAndBuildTree(benchmark::State &state)
{
    const QByteArray answer = AnswerOf(static_cast<int>(state.range(0)));
    size_t items = 0;
    for (auto _ : state) {
        TMemoryStream stream;
        stream.Assign(answer);
        TXMLDocument document;
        document.LoadFromStream(stream);
        const TXmlTree tree = BuildXmlTree(document);
        items = tree.Items.size();
        benchmark::DoNotOptimize(tree.Items.data());
    }
    state.SetComplexityN(static_cast<int64_t>(items));
    state.counters["items"] = static_cast<double>(items);
}

// The program's own share: the walk and the labels, over a document already loaded.
void BM_BuildTree(benchmark::State &state)
{
    TMemoryStream stream;
    stream.Assign(AnswerOf(static_cast<int>(state.range(0))));
    TXMLDocument document;
    document.LoadFromStream(stream);
    size_t items = 0;
    for (auto _ : state) {
        const TXmlTree tree = BuildXmlTree(document);
        items = tree.Items.size();
        benchmark::DoNotOptimize(tree.Items.data());
    }
    state.SetComplexityN(static_cast<int64_t>(items));
    state.counters["items"] = static_cast<double>(items);
}

} // namespace

BENCHMARK(BM_LoadAndBuildTree)
    ->RangeMultiplier(10)
    ->Range(1'000, 1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_BuildTree)
    ->RangeMultiplier(10)
    ->Range(1'000, 1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
