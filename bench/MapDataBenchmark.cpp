// Place searches and reverse look-ups on the real data file (.cache/ravelin-map.sqlite,
// built by tools/mapdata/build-data.sh).

#include "mapdata/MapDatabase.h"

#include <QFileInfo>

#include <benchmark/benchmark.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const TMapDatabase *Database()
{
    static const std::unique_ptr<TMapDatabase> database = [] {
        const QString fileName = QStringLiteral(RAVELIN_MAP_DATA_FILE);
        return QFileInfo::exists(fileName) ? std::make_unique<TMapDatabase>(fileName) : nullptr;
    }();
    return database.get();
}

const QString Queries[] = {
    u"Санкт-Петербург"_s, u"Москва"_s, u"улица Ленина"_s, u"Нижний Новгород, Россия"_s,
    u"ленин"_s, // a prefix of many names
    u"san"_s, // a prefix of tens of thousands
};

void BM_FindPlaces(benchmark::State &state)
{
    const TMapDatabase *database = Database();
    if (!database) {
        state.SkipWithError("the map data file is not built");
        return;
    }
    const QString &query = Queries[state.range(0)];
    state.SetLabel(query.toStdString());
    for (auto _ : state)
        benchmark::DoNotOptimize(database->FindPlaces(query, true, 10));
}
BENCHMARK(BM_FindPlaces)->DenseRange(0, std::size(Queries) - 1)->Unit(benchmark::kMillisecond);

// "Санкт-Петербург" from several threads at once on one database, as the service's
// threads search: the CPU time of a search should stay near the one-thread figure.
void BM_FindPlacesThreads(benchmark::State &state)
{
    const TMapDatabase *database = Database();
    if (!database) {
        state.SkipWithError("the map data file is not built");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(database->FindPlaces(Queries[0], true, 10));
}
BENCHMARK(BM_FindPlacesThreads)
    ->Threads(1)
    ->Threads(16)
    ->Threads(64)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

struct TPoint
{
    const char *Name;
    double Lat;
    double Lon;
};

const TPoint Points[] = {
    { "St Petersburg", 59.944265, 30.319948 },
    { "Moscow", 55.75, 37.62 },
    { "taiga", 64.5, 100.0 },
    { "open ocean", -40, -120 },
};

void BM_PlacesAt(benchmark::State &state)
{
    const TMapDatabase *database = Database();
    if (!database) {
        state.SkipWithError("the map data file is not built");
        return;
    }
    const TPoint &point = Points[state.range(0)];
    state.SetLabel(point.Name);
    for (auto _ : state)
        benchmark::DoNotOptimize(database->PlacesAt(point.Lat, point.Lon));
}
BENCHMARK(BM_PlacesAt)->DenseRange(0, std::size(Points) - 1)->Unit(benchmark::kMillisecond);

// The box of a 640x640 view around St Petersburg at the zoom (near 60 degrees north a
// degree of latitude spans twice the pixels of a degree of longitude).
TGeoBox ViewBox(int zoom)
{
    const double half = 360.0 / (1 << zoom) * 640 / 256 / 2;
    return { 30.32 - half, 59.94 - half / 2, 30.32 + half, 59.94 + half / 2 };
}

// What a render reads, as it reads it: the labels of the view, then its land, lakes,
// rivers and borders visited in place, at zoom 3 and zoom 10.
void BM_ViewData(benchmark::State &state)
{
    const TMapDatabase *database = Database();
    if (!database) {
        state.SkipWithError("the map data file is not built");
        return;
    }
    const int zoom = int(state.range(0));
    const TGeoBox box = ViewBox(zoom);
    std::size_t points = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(database->Labels(box, 200));
        points = 0;
        for (const TMapLayer layer :
            { TMapLayer::Land, TMapLayer::Lakes, TMapLayer::Rivers, TMapLayer::Borders })
            database->ForEachShape(layer, box, zoom, [&](const TGeoShape &shape) {
                for (const TGeoRing &ring : shape.Rings)
                    points += ring.size();
            });
        benchmark::DoNotOptimize(points);
    }
    state.counters["points"] = double(points);
}
BENCHMARK(BM_ViewData)->Arg(3)->Arg(10)->Unit(benchmark::kMillisecond);

// The service's first map: opening the file and reading every shape into memory.
void BM_FirstShapeRead(benchmark::State &state)
{
    if (!Database()) {
        state.SkipWithError("the map data file is not built");
        return;
    }
    for (auto _ : state) {
        const TMapDatabase database(QStringLiteral(RAVELIN_MAP_DATA_FILE));
        benchmark::DoNotOptimize(database.Shapes(TMapLayer::Land, ViewBox(10), 10));
    }
}
BENCHMARK(BM_FirstShapeRead)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
