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

// What a render reads: the labels of a view and its land, at zoom 3 and zoom 10.
void BM_ViewData(benchmark::State &state)
{
    const TMapDatabase *database = Database();
    if (!database) {
        state.SkipWithError("the map data file is not built");
        return;
    }
    const int zoom = int(state.range(0));
    const double half = 360.0 / (1 << zoom) * 640 / 256 / 2; // half of a 640-pixel view
    const TGeoBox box { 30.32 - half, 59.94 - half / 2, 30.32 + half, 59.94 + half / 2 };
    for (auto _ : state) {
        benchmark::DoNotOptimize(database->Labels(box, 200));
        benchmark::DoNotOptimize(database->Shapes(TMapLayer::Land, box, zoom));
    }
}
BENCHMARK(BM_ViewData)->Arg(3)->Arg(10)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
