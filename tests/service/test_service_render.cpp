#include "service/MapRenderer.h"
#include "service/PngWriter.h"
#include "tests/support/FakeMapData.h"

#include <QtTest>

#include <array>
#include <cmath>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// A continent with a lake and a border, and an island across the antimeridian.
TFakeMapData SmallWorld()
{
    TFakeMapData world;
    world.Layers[TMapLayer::Land] = {
        RectangleShape(0, 40, 40, 70),
        RectangleShape(178, -20, 182, -16), // unwrapped: runs on past 180
    };
    world.Layers[TMapLayer::Lakes] = { RectangleShape(20, 50, 22, 51) };
    world.Layers[TMapLayer::Borders]
        = { LineShape({ { .Lon = 30, .Lat = 40 }, { .Lon = 30, .Lat = 70 } }) };
    world.Places = {
        { u"Тестоград"_s, 60, 10, 2'000'000 },
        { u"Малое"_s, 45, 35, 900 },
    };
    return world;
}

QColor At(const QImage &image, QPointF pixel)
{
    return QColor(image.pixel(
        static_cast<int>(std::floor(pixel.x())), static_cast<int>(std::floor(pixel.y()))));
}

bool IsBlue(QColor color)
{
    return color.blue() > color.red() + 60 && color.blue() > color.green() + 20;
}

bool IsDark(QColor color)
{
    return color.lightness() < 110;
}

} // namespace

class TServiceRenderTest : public QObject
{
    Q_OBJECT

private slots:
    void MarkerTipOnCentrePixel_data();
    void MarkerTipOnCentrePixel();
    void WaterLandLakesAndBorders();
    void LandFillsWithoutSeams();
    void CreditInTheCorner();
    void AntimeridianFromBothSides_data();
    void AntimeridianFromBothSides();
    void MarkerAcrossAntimeridianNearCentre();
    void WorldRepeatsAtLowZoom();
    void LabelsDoNotOverlap();
    void LabelsKeepClearOfTakenPlaces();
    void NamesDrawTheSameOnceKept();
    void KeptOrdinatesDrawTheSame();
    void TinyPicture();
};

void TServiceRenderTest::MarkerTipOnCentrePixel_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<int>("size");
    QTest::newRow("normal blue S") << u"blues"_s << 640;
    QTest::newRow("tiny blue") << u"tinyblue"_s << 640;
    QTest::newRow("odd picture") << u"midblue"_s << 301;
}

void TServiceRenderTest::MarkerTipOnCentrePixel()
{
    QFETCH(QString, style);
    QFETCH(int, size);

    const TFakeMapData world = SmallWorld();
    const TMapRenderer renderer(world);
    TMarker marker;
    marker.Lat = 55;
    marker.Lon = 10;
    ReadMarkerStyle(style, marker);
    const QImage image = renderer.Render(TMapView { 55, 10, 5, size, size }, { marker });
    QCOMPARE(image.size(), QSize(size, size));

    // The lowest marker pixel of the centre column is the centre pixel or the one above.
    const int centre = size / 2;
    int lowest = -1;
    for (int y = 0; y < size; ++y)
        if (IsBlue(QColor(image.pixel(centre, y))))
            lowest = y;
    QVERIFY2(lowest == centre || lowest == centre - 1, qPrintable(QString::number(lowest)));
    QVERIFY(IsBlue(QColor(image.pixel(centre, centre - 6))));
    QCOMPARE(QColor(image.pixel(centre, centre + 2)), LandColor);
    QCOMPARE(QColor(image.pixel(centre + 15, centre)), LandColor);
}

void TServiceRenderTest::WaterLandLakesAndBorders()
{
    const TFakeMapData world = SmallWorld();
    const TMapView view { 55, 20, 4, 640, 640 };
    const QImage image = TMapRenderer(world).Render(view, {});
    const TViewProjection projection(view);

    QCOMPARE(At(image, projection.ToPixel(5, 55)), LandColor);
    QCOMPARE(At(image, projection.ToPixel(38, 42)), LandColor);
    QCOMPARE(At(image, projection.ToPixel(-5, 55)), WaterColor); // west of the coast
    QCOMPARE(At(image, projection.ToPixel(20, 36)), WaterColor); // south of it
    QCOMPARE(At(image, projection.ToPixel(21, 50.5)), WaterColor); // the lake

    // The border is drawn along its meridian and nowhere else on land.
    const auto markedAlong = [&](double lon) {
        int marked = 0;
        for (double lat = 45; lat <= 65; lat += 0.25) {
            const QColor color = At(image, projection.ToPixel(lon, lat));
            if (color != LandColor)
                ++marked;
        }
        return marked;
    };
    QVERIFY(markedAlong(30) > 20);
    QCOMPARE(markedAlong(33), 0);
}

void TServiceRenderTest::LandFillsWithoutSeams()
{
    // Land over the whole picture, cut into two pieces along a slanted line and holding
    // a lake-shaped hole, the way the data's pieces meet.
    TFakeMapData world;
    world.Layers[TMapLayer::Land] = {
        TGeoShape {
            { TGeoRing { { .Lon = -20, .Lat = 30 }, { .Lon = 20, .Lat = 30 },
                  { .Lon = 20, .Lat = 45 }, { .Lon = -20, .Lat = 55 }, { .Lon = -20, .Lat = 30 } },
                TGeoRing { { .Lon = 5, .Lat = 40 }, { .Lon = 8, .Lat = 40 },
                    { .Lon = 8, .Lat = 42 }, { .Lon = 5, .Lat = 42 }, { .Lon = 5, .Lat = 40 } } } },
        TGeoShape { { TGeoRing { { .Lon = -20, .Lat = 55 }, { .Lon = 20, .Lat = 45 },
            { .Lon = 20, .Lat = 70 }, { .Lon = -20, .Lat = 70 }, { .Lon = -20, .Lat = 55 } } } },
    };
    const TMapView view { 50, 0, 5, 640, 640 };
    const QImage image = TMapRenderer(world).Render(view, {});
    const QRectF hole
        = QRectF(TViewProjection(view).ToPixel(5, 42), TViewProjection(view).ToPixel(8, 40))
              .adjusted(-2, -2, 2, 2);
    int other = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 640; ++x)
            if (!hole.contains(QPointF(x, y)) && QColor(image.pixel(x, y)) != LandColor)
                ++other;
    QCOMPARE(other, 0);
    QCOMPARE(At(image, hole.center()), WaterColor);
}

void TServiceRenderTest::CreditInTheCorner()
{
    const TFakeMapData empty;
    const QImage image = TMapRenderer(empty).Render(TMapView { 0, -150, 3, 640, 480 }, {});
    int dark = 0;
    for (int y = 480 - 16; y < 480; ++y)
        for (int x = 640 - 170; x < 640; ++x)
            dark += IsDark(QColor(image.pixel(x, y))) ? 1 : 0;
    QVERIFY2(dark > 40, qPrintable(QString::number(dark)));
    // Nothing else is drawn on an empty world.
    for (int y = 0; y < 400; y += 7)
        for (int x = 0; x < 640; x += 7)
            QCOMPARE(QColor(image.pixel(x, y)), WaterColor);
}

void TServiceRenderTest::AntimeridianFromBothSides_data()
{
    QTest::addColumn<double>("centerLon");
    QTest::newRow("centre on 180") << 180.0;
    QTest::newRow("centre west of it") << 179.0;
    QTest::newRow("centre east of it") << -179.0;
    QTest::newRow("centre on -180") << -180.0;
}

void TServiceRenderTest::AntimeridianFromBothSides()
{
    QFETCH(double, centerLon);
    const TFakeMapData world = SmallWorld();
    const TMapView view { -18, centerLon, 6, 640, 640 };
    const QImage image = TMapRenderer(world).Render(view, {});
    const TViewProjection projection(view);
    // The island's two halves, in the longitudes nearest the centre.
    const double shift = centerLon < 0 ? -360 : 0;
    QCOMPARE(At(image, projection.ToPixel(179 + shift, -18)), LandColor);
    QCOMPARE(At(image, projection.ToPixel(181 + shift, -18)), LandColor);
    QCOMPARE(At(image, projection.ToPixel(176 + shift, -18)), WaterColor);
    QCOMPARE(At(image, projection.ToPixel(184 + shift, -18)), WaterColor);
}

void TServiceRenderTest::MarkerAcrossAntimeridianNearCentre()
{
    const TFakeMapData world = SmallWorld();
    TMarker marker;
    marker.Lat = -18;
    marker.Lon = -179.9; // a fifth of a degree east of the centre
    ReadMarkerStyle(u"blue"_s, marker);
    const TMapView view { -18, 179.9, 8, 640, 640 };
    const QImage image = TMapRenderer(world).Render(view, { marker });
    const int x = static_cast<int>(TViewProjection(view).ToPixel(180.1, -18).x());
    QVERIFY(x > 320 && x < 400);
    QVERIFY(IsBlue(QColor(image.pixel(x, 314))));
}

void TServiceRenderTest::WorldRepeatsAtLowZoom()
{
    const TFakeMapData world = SmallWorld();
    // Zoom 0: the world is 256 pixels wide and shows two and a half times.
    const TMapView zoom0 { 0, 0, 0, 640, 640 };
    const QImage image0 = TMapRenderer(world).Render(zoom0, {});
    const QPointF continent = TViewProjection(zoom0).ToPixel(10, 55);
    const QPointF ocean = TViewProjection(zoom0).ToPixel(-60, 55);
    for (const double copy : { -256.0, 0.0, 256.0 }) {
        QCOMPARE(At(image0, continent + QPointF(copy, 0)), LandColor);
        QCOMPARE(At(image0, ocean + QPointF(copy, 0)), WaterColor);
    }

    // Zoom 1: the island shows at both edges of the 512-pixel world.
    const TMapView zoom1 { -18, 0, 1, 640, 640 };
    const QImage image1 = TMapRenderer(world).Render(zoom1, {});
    const TViewProjection projection1(zoom1);
    QCOMPARE(At(image1, projection1.ToPixel(179.5, -18)), LandColor);
    QCOMPARE(At(image1, projection1.ToPixel(-179.5, -18)), LandColor);
}

void TServiceRenderTest::LabelsDoNotOverlap()
{
    // Thirty places crowded around one city.
    TFakeMapData crowd;
    for (int i = 0; i < 30; ++i)
        crowd.Places.push_back(
            { u"Посёлок %1"_s.arg(i), 60 + (i % 6) * 0.05, 30 + (i / 6) * 0.08, 10'000 + i });
    crowd.Places.push_back({ u"Большой город"_s, 60.1, 30.2, 5'000'000 });

    const TViewProjection projection(TMapView { 60.1, 30.2, 7, 640, 640 });
    std::vector<QRectF> taken;
    const auto labels = PlaceLabels(crowd, projection, taken);
    QVERIFY(!labels.empty());
    QVERIFY(labels.size() < crowd.Places.size()); // the crowd does not fit
    QCOMPARE(labels.front().Name, u"Большой город"_s);
    QCOMPARE(labels.front().Rank, 0);
    const QRectF picture(0, 0, 640, 640);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        QVERIFY(picture.contains(labels[i].TextBox));
        for (std::size_t j = i + 1; j < labels.size(); ++j)
            QVERIFY2(!labels[i].TextBox.intersects(labels[j].TextBox),
                qPrintable(labels[i].Name + u" / "_s + labels[j].Name));
    }

    // The drawn name: dark text pixels beside the city's dot.
    const QImage image = TMapRenderer(crowd).Render(projection.View(), {});
    const QRectF box = labels.front().TextBox;
    int dark = 0;
    for (int y = int(box.top()); y < int(box.bottom()); ++y)
        for (int x = int(box.left()); x < int(box.right()); ++x)
            dark += IsDark(QColor(image.pixel(x, y))) ? 1 : 0;
    QVERIFY2(dark > 30, qPrintable(QString::number(dark)));
}

void TServiceRenderTest::LabelsKeepClearOfTakenPlaces()
{
    TFakeMapData one;
    one.Places.push_back({ u"Город"_s, 0, 0, 50'000 });
    const TViewProjection projection(TMapView { 0, 0, 5, 640, 640 });

    std::vector<QRectF> free;
    QCOMPARE(PlaceLabels(one, projection, free).size(), std::size_t(1));
    QCOMPARE(free.size(), std::size_t(2)); // the name and its dot

    // Everything around the dot but the space below it is taken.
    const QPointF dot = projection.ToPixel(0, 0);
    std::vector<QRectF> taken { QRectF(dot.x() - 200, dot.y() - 200, 400, 195),
        QRectF(dot.x() + 4, dot.y() - 5, 200, 8), QRectF(dot.x() - 204, dot.y() - 5, 200, 8) };
    const auto below = PlaceLabels(one, projection, taken);
    QCOMPARE(below.size(), std::size_t(1));
    QVERIFY(below.front().TextBox.top() > dot.y());

    std::vector<QRectF> all { QRectF(dot.x() - 300, dot.y() - 300, 600, 600) };
    QVERIFY(PlaceLabels(one, projection, all).empty());
}

// Data that lends the shapes it holds, as the data file's reader does, rather than copies.
class TLendingMapData : public TFakeMapData
{
public:
    void ForEachShape(TMapLayer layer, const TGeoBox &box, int,
        const std::function<void(const TGeoShape &)> &visit) const override
    {
        const auto it = Layers.find(layer);
        if (it != Layers.end())
            for (const TGeoShape &shape : it->second)
                if (Meets(shape, box))
                    visit(shape);
    }
};

// Shapes held in memory keep their projected latitudes from the first map for the maps
// after, at any zoom: the maps are those of shapes projected afresh, and a shape given new
// rings is projected anew.
void TServiceRenderTest::KeptOrdinatesDrawTheSame()
{
    TLendingMapData lent;
    static_cast<TFakeMapData &>(lent) = SmallWorld();
    lent.Layers[TMapLayer::Rivers] = { LineShape(
        { { .Lon = 5, .Lat = 45 }, { .Lon = 12, .Lat = 52 }, { .Lon = 18, .Lat = 61 } }) };
    const TFakeMapData copied = lent;
    const std::vector<TMapView> views { { 55, 20, 3, 640, 480 }, { 55, 20, 5, 320, 320 },
        { -18, 179.5, 6, 256, 256 }, { 55, 20, 3, 640, 480 } };
    // Two threads at once work out the same shapes' ordinates for their first maps.
    std::array<QImage, 2> first;
    std::thread other([&] { first[1] = TMapRenderer(lent).Render(views.front(), {}); });
    first[0] = TMapRenderer(lent).Render(views.front(), {});
    other.join();
    QVERIFY(lent.Layers[TMapLayer::Land].front().Ordinates.Get());
    QCOMPARE(first[0], first[1]);
    for (const TMapView &view : views)
        QCOMPARE(TMapRenderer(lent).Render(view, {}), TMapRenderer(copied).Render(view, {}));

    TFakeMapData moved = copied;
    moved.Layers[TMapLayer::Land].front() = RectangleShape(5, 30, 35, 60);
    lent.Layers[TMapLayer::Land].front() = RectangleShape(5, 30, 35, 60);
    QCOMPARE(TMapRenderer(lent).Render(views.front(), {}),
        TMapRenderer(moved).Render(views.front(), {}));
}

// Names are shaped once and kept for the maps after, by whichever thread draws them: a
// map drawn by another thread with the kept names matches the one their first shaping
// drew, names in a fallback font (or none) included.
void TServiceRenderTest::NamesDrawTheSameOnceKept()
{
    TFakeMapData world = SmallWorld();
    world.Places = {
        { u"Хранимоград"_s, 50, 10, 2'000'000 },
        { u"Keptville"_s, 48, 14, 300'000 },
        { u"Ζήτα-Ωμέγα"_s, 46, 8, 5'000 },
        { u"東京 Юг"_s, 52, 16, 400 },
    };
    const TMapView view { 49, 12, 5, 640, 480 };
    QImage first;
    std::thread([&] { first = TMapRenderer(world).Render(view, {}); }).join();
    const QImage kept = TMapRenderer(world).Render(view, {});
    QCOMPARE(kept, first);

    std::vector<QRectF> taken;
    const auto labels = PlaceLabels(world, TViewProjection(view), taken);
    QCOMPARE(labels.size(), world.Places.size());
    for (const TPlacedLabel &label : labels) {
        int dark = 0;
        for (int y = int(label.TextBox.top()); y < int(label.TextBox.bottom()); ++y)
            for (int x = int(label.TextBox.left()); x < int(label.TextBox.right()); ++x)
                dark += IsDark(QColor(kept.pixel(x, y))) ? 1 : 0;
        QVERIFY2(dark > 10, qPrintable(label.Name));
    }
}

void TServiceRenderTest::TinyPicture()
{
    const TFakeMapData world = SmallWorld();
    TMarker marker;
    const QImage image = TMapRenderer(world).Render(TMapView { 0, 0, 17, 1, 1 }, { marker });
    QCOMPARE(image.size(), QSize(1, 1));
    QVERIFY(!EncodePng(image).isEmpty());
}

QTEST_MAIN(TServiceRenderTest)
#include "test_service_render.moc"
