// The window's share of showing large answers: ShowXmlTree (tree built as data, handed
// to the tree's model at once, expansion and selection, replacing the previous tree) and
// ShowPoints (one row per place), on the offscreen platform.
#include "app/Application.h"
#include "app/Main.h"
#include "bench/GeneratedAnswers.h"
#include "features/reverse/XmlTreeModel.h"
#include "features/search/Places.h"
#include "net/ServiceSettings.h"

#include <QTreeView>

#include <benchmark/benchmark.h>

#include <cstdint>

using namespace Qt::StringLiterals;

namespace {

// The window, made against an address where nothing listens, so it starts empty.
TfmMain &Window()
{
    static TfmMain *window = [] {
        TServiceSettings settings;
        settings.ServiceUrl = u"http://127.0.0.1:1"_s;
        UseServiceSettings(settings);
        return new TfmMain;
    }();
    return *window;
}

void Load(TfmMain &window, int places)
{
    TMemoryStream stream;
    stream.Assign(IndentedAnswer(places));
    window.XMLDocument.LoadFromStream(stream);
}

void BM_ShowXmlTree(benchmark::State &state)
{
    TfmMain &window = Window();
    Load(window, static_cast<int>(state.range(0) / 6));
    for (auto _ : state)
        window.ShowXmlTree();
    const auto *model = static_cast<const TXmlTreeModel *>(window.TreeView->model());
    const qsizetype items = model->ItemCount();
    state.SetComplexityN(items);
    state.counters["items"] = static_cast<double>(items);
}

void BM_ShowPoints(benchmark::State &state)
{
    TfmMain &window = Window();
    Load(window, static_cast<int>(state.range(0)));
    const TPointList points = ReadPlaces(window.XMLDocument);
    for (auto _ : state)
        window.ShowPoints(points);
    state.SetComplexityN(window.ListView->model()->rowCount());
}

} // namespace

BENCHMARK(BM_ShowXmlTree)
    ->RangeMultiplier(10)
    ->Range(1'000, 1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ShowPoints)
    ->Arg(10)
    ->Arg(1'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TRavelinApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
