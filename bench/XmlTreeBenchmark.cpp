// Loading a reverse-geocoding answer and building its tree as data, for answers of
// growing size.

#include "bench/GeneratedAnswers.h"
#include "features/reverse/XmlTree.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

// Stream, document and tree are created and destroyed inside the loop, so each iteration pays for
// the copy of the answer, the parse, the walk and the clean-up.
void BM_LoadAndBuildTree(benchmark::State &state)
{
    // The argument is only a target size: 1'000 asks for 1'000 / 6 = 166 places. The items really
    // built are counted from the tree, and that count is the N of the complexity fit.
    const QByteArray answer = IndentedAnswer(static_cast<int>(state.range(0) / 6));
    size_t items = 0;
    for (auto _ : state) {
        TMemoryStream stream;
        stream.Assign(answer);
        TXMLDocument document;
        document.LoadFromStream(stream);
        const TXmlTree tree = BuildXmlTree(document);
        items = tree.Items.size();
        // Uses the tree's data, so that the compiler cannot drop the build as having no effect.
        benchmark::DoNotOptimize(tree.Items.data());
    }
    state.SetComplexityN(static_cast<int64_t>(items));
    state.counters["items"] = static_cast<double>(items);
}

// The program's own share: the walk and the labels, over a document already loaded.
void BM_BuildTree(benchmark::State &state)
{
    // Loaded once before the timed loop, so that the parse stays out of the measurement; every
    // iteration walks the same document.
    TMemoryStream stream;
    stream.Assign(IndentedAnswer(static_cast<int>(state.range(0) / 6)));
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
