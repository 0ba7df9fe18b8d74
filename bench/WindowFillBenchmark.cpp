// The window's share of showing large answers: ShowXmlTree (tree built as data, items
// made detached and inserted at once, expansion and selection) and ShowPoints (one row
// per place), on the offscreen platform.
#include "app/Application.h"
#include "app/Main.h"
#include "features/search/Places.h"
#include "net/ServiceSettings.h"

#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <cstdint>

using namespace Qt::StringLiterals;

namespace {

// An indented answer with `places` places of six nodes each.
QByteArray AnswerWithPlaces(int places)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml>\n<Response>\n";
    for (int i = 0; i < places; ++i) {
        const QByteArray n = QByteArray::number(i);
        xml += "  <Placemark>\n    <address>Россия, город " + n + ", улица Ленина, " + n
            + "</address>\n    <Point><coordinates>30." + n + ",59." + n
            + ",0</coordinates></Point>\n  </Placemark>\n";
    }
    return xml + "</Response>\n</kml>\n";
}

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
    stream.Assign(AnswerWithPlaces(places));
    window.XMLDocument.LoadFromStream(stream);
}

void BM_ShowXmlTree(benchmark::State &state)
{
    TfmMain &window = Window();
    Load(window, static_cast<int>(state.range(0) / 6));
    for (auto _ : state)
        window.ShowXmlTree();
    int items = 0;
    for (QTreeWidgetItemIterator it(window.TreeView); *it; ++it)
        ++items;
    state.SetComplexityN(items);
    state.counters["items"] = items;
    window.TreeView->clear();
}

void BM_ShowPoints(benchmark::State &state)
{
    TfmMain &window = Window();
    Load(window, static_cast<int>(state.range(0)));
    const TPointList points = ReadPlaces(window.XMLDocument);
    for (auto _ : state)
        window.ShowPoints(points);
    state.SetComplexityN(window.ListView->topLevelItemCount());
    window.ListView->clear();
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
