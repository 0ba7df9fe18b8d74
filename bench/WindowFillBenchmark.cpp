// The window's share of showing large answers, on the offscreen platform, with the window
// shown and each step laid out and painted: ShowXmlTree (tree built as data, handed to the
// tree's model at once, expansion and selection, replacing the previous tree) and
// ShowPoints (one row per place) followed by the search's map: its address with a marker
// per place, the request to a loopback server and the decode of the service's picture.
#include "app/Application.h"
#include "app/Main.h"
#include "bench/GeneratedAnswers.h"
#include "features/map/StaticMap.h"
#include "features/reverse/XmlTreeModel.h"
#include "features/search/Places.h"
#include "net/ServiceSettings.h"
#include "tests/support/TestData.h"
#include "tests/support/TestServer.h"

#include <QCoreApplication>
#include <QTabWidget>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Serves the service's map and its reverse-geocoding answer, which the window's start-up
// fetches.
TTestServer &Server()
{
    static TTestServer *server = [] {
        auto *created = new TTestServer;
        created->SetReply("/staticmap", Reply(ReadTestData(u"app/service_map.png"_s)));
        created->SetReply("/maps/geo", Reply(ReadTestData(u"app/service_reverse.xml"_s)));
        return created;
    }();
    return *server;
}

TfmMain &Window()
{
    static TfmMain *window = [] {
        TServiceSettings settings;
        settings.ServiceUrl = Server().BaseUrl();
        UseServiceSettings(settings);
        auto *created = new TfmMain;
        created->show();
        QCoreApplication::processEvents();
        return created;
    }();
    return *window;
}

void Load(TfmMain &window, int places)
{
    TMemoryStream stream;
    stream.Assign(ServiceAnswer(places));
    window.XMLDocument.LoadFromStream(stream);
}

// What the event loop does after a handler: the pending layouts, then the paint of the
// view, at once rather than when the loop gets to it.
void LayOutAndPaint(QAbstractItemView *view)
{
    QCoreApplication::sendPostedEvents();
    view->viewport()->repaint();
}

void BM_ShowXmlTree(benchmark::State &state)
{
    TfmMain &window = Window();
    window.PageControl->setCurrentWidget(window.tsReverseGeocoding);
    Load(window, static_cast<int>(state.range(0) / 20));
    for (auto _ : state) {
        window.ShowXmlTree();
        LayOutAndPaint(window.TreeView);
    }
    const auto *model = static_cast<const TXmlTreeModel *>(window.TreeView->model());
    const qsizetype items = model->ItemCount();
    state.SetComplexityN(items);
    state.counters["items"] = static_cast<double>(items);
}

void BM_ShowPointsAndTheirMap(benchmark::State &state)
{
    TfmMain &window = Window();
    window.PageControl->setCurrentWidget(window.tsGeocoding);
    Load(window, static_cast<int>(state.range(0)));
    const TPointList points = ReadPlaces(window.XMLDocument);
    bool mapCame = true;
    for (auto _ : state) {
        window.ShowPoints(points);
        // An address of 10^5 markers is more than the server takes: the request fails,
        // as the program's would, and costs what it costs.
        mapCame = GetStaticMapForPoints(points).has_value();
        LayOutAndPaint(window.ListView);
    }
    state.SetComplexityN(window.ListView->model()->rowCount());
    state.counters["map_came"] = mapCame ? 1 : 0;
}

} // namespace

BENCHMARK(BM_ShowXmlTree)
    ->RangeMultiplier(10)
    ->Range(1'000, 1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ShowPointsAndTheirMap)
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
