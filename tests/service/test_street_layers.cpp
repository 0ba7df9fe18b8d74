// Street-level layers on small hand-made streets: what is drawn where, widths by class
// and zoom, names along roads clear of what is taken, house numbers from their zoom.

#include "service/MapRenderer.h"
#include "service/StreetLayers.h"
#include "tests/support/FakeMapData.h"
#include "tests/support/TestPictures.h"

#include <QtTest>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr double Lat = 53.55;
constexpr double Lon = 13.26;

TStreetFeature Feature(TStreetKind kind, TGeoShape shape, const QString &name = {})
{
    TStreetFeature feature;
    feature.Kind = kind;
    feature.Name = name;
    feature.Shape = std::move(shape);
    return feature;
}

// An east-west road through the centre, a lake to the north-west, a building to the
// south-east, land everywhere.
TFakeMapData Streets()
{
    TFakeMapData data;
    data.Layers[TMapLayer::Land] = { RectangleShape(0, 40, 40, 70) };
    data.Streets = {
        Feature(
            TStreetKind::Water, RectangleShape(Lon - 0.004, Lat + 0.001, Lon - 0.001, Lat + 0.003)),
        Feature(TStreetKind::Building,
            RectangleShape(Lon + 0.001, Lat - 0.002, Lon + 0.002, Lat - 0.001)),
        Feature(TStreetKind::Primary,
            LineShape({ { .Lon = Lon - 0.01, .Lat = Lat }, { .Lon = Lon + 0.01, .Lat = Lat } }),
            u"Friedrich-Engels-Ring"_s),
    };
    data.Houses = { { .Number = u"53"_s, .Lat = Lat - 0.0015, .Lon = Lon - 0.002 } };
    return data;
}

TMapView View(int zoom)
{
    return { Lat, Lon, zoom, 640, 640 };
}

QColor At(const QImage &image, QPointF pixel)
{
    return QColor(image.pixel(int(pixel.x()), int(pixel.y())));
}

// A named street through the picture's centre at an angle, drawn from pixel positions.
TFakeMapData StreetAt(const TViewProjection &projection, double degrees, const QString &name)
{
    const double turn = degrees * M_PI / 180;
    const QPointF reach(std::cos(turn) * 250, std::sin(turn) * 250);
    const QPointF centre(320, 320);
    TFakeMapData data;
    data.Streets.push_back(Feature(TStreetKind::Street,
        LineShape({ projection.ToPoint(centre - reach), projection.ToPoint(centre + reach) }),
        name));
    return data;
}

// Whether some pixel within `reach` of (x, y) passes the test.
template<typename TTest> bool Near(const QImage &image, int x, int y, int reach, TTest test)
{
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx)
            if (image.rect().contains(x + dx, y + dy) && test(QColor(image.pixel(x + dx, y + dy))))
                return true;
    return false;
}

} // namespace

class TStreetLayersTest : public QObject
{
    Q_OBJECT

private slots:
    void LayersWhereTheyBelong()
    {
        const TFakeMapData data = Streets();
        const TViewProjection projection(View(16));
        const QImage image = TMapRenderer(data).Render(View(16), {});
        const auto pixel = [&](double lon, double lat) { return projection.ToPixel(lon, lat); };
        QCOMPARE(At(image, pixel(Lon - 0.0025, Lat + 0.002)), WaterColor);
        QCOMPARE(At(image, pixel(Lon + 0.0015, Lat - 0.0015)), QColor(0xd9, 0xd0, 0xc9));
        // The primary's fill on its line, its darker casing beside the fill, land beyond.
        const QPointF onRoad = pixel(Lon + 0.006, Lat);
        QCOMPARE(At(image, onRoad), QColor(0xfc, 0xd6, 0xa4));
        const double half = RoadWidth(TStreetKind::Primary, 16) / 2;
        QVERIFY(At(image, onRoad + QPointF(0, half + 1)).lightness() < 160);
        QCOMPARE(At(image, onRoad + QPointF(0, half + 8)), LandColor);
    }

    void NoStreetDataBelowItsZoom()
    {
        const TFakeMapData data = Streets();
        QVERIFY(TStreetLayers(data, TViewProjection(View(11))).Present());
        QVERIFY(!TStreetLayers(data, TViewProjection(View(10))).Present());
        const QImage image = TMapRenderer(data).Render(View(10), {});
        QCOMPARE(At(image, QPointF(320, 320)), LandColor);
        QVERIFY(!MapCredit(false).contains(u"OpenStreetMap"_s));
        QVERIFY(MapCredit(true).contains(u"© OpenStreetMap contributors"_s));
    }

    void RoadsWidenWithZoomAndClass()
    {
        const TStreetKind classes[]
            = { TStreetKind::Service, TStreetKind::Street, TStreetKind::Tertiary,
                  TStreetKind::Secondary, TStreetKind::Primary, TStreetKind::Motorway };
        for (int zoom = 12; zoom <= 17; ++zoom) {
            for (std::size_t i = 0; i + 1 < std::size(classes); ++i)
                QVERIFY(RoadWidth(classes[i], zoom) <= RoadWidth(classes[i + 1], zoom));
            QVERIFY(
                RoadWidth(TStreetKind::Street, zoom) < RoadWidth(TStreetKind::Street, zoom + 1));
        }
    }

    void NamesAlongTheRoadClearOfTakenBoxes()
    {
        const TFakeMapData data = Streets();
        const TViewProjection projection(View(16));
        const TStreetLayers layers(data, projection);
        QImage image(640, 640, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        // The middle of the road is taken (as by a place name): the name goes elsewhere.
        const QRectF middle(260, 300, 120, 40);
        std::vector<QRectF> taken { middle };
        layers.DrawLabels(painter, taken);
        painter.end();
        QVERIFY(taken.size() > std::size_t(10));
        const QPointF road = projection.ToPixel(Lon, Lat);
        for (std::size_t i = 1; i < taken.size(); ++i) {
            QVERIFY(!taken[i].intersects(middle));
            // On the road: letters centred on its line.
            QVERIFY(std::abs(taken[i].center().y() - road.y()) < 2);
        }
        QCOMPARE(CountPixelsNear(image, QColor(0x30, 0x30, 0x30), 60, middle.toRect()), 0);
        QVERIFY(CountPixelsNear(
                    image, QColor(0x30, 0x30, 0x30), 60, QRect(0, int(road.y()) - 6, 640, 12))
            > 20);
    }

    void NamesDoNotOverlapEachOther()
    {
        // Two parallel roads three pixels apart: room for one name only.
        TFakeMapData data;
        const TViewProjection projection(View(16));
        const double apart = (projection.Bounds().North - projection.Bounds().South) / 640 * 3;
        for (const auto &[offset, name] :
            { std::pair { 0.0, u"Erste Straße"_s }, std::pair { apart, u"Zweite Straße"_s } })
            data.Streets.push_back(Feature(TStreetKind::Street,
                LineShape({ { .Lon = Lon - 0.0012, .Lat = Lat + offset },
                    { .Lon = Lon + 0.0012, .Lat = Lat + offset } }),
                name));
        const TStreetLayers layers(data, projection);
        QImage image(640, 640, QImage::Format_RGB32);
        QPainter painter(&image);
        std::vector<QRectF> taken;
        layers.DrawLabels(painter, taken);
        const qsizetype letters = u"Erste Straße"_s.size();
        QCOMPARE(taken.size(), std::size_t(letters));
    }

    // Each letter's halo lies around that letter, whatever the road's angle and the size
    // of the letters: on a blue picture the dark letters are ringed with white.
    void HaloAroundEachLetter_data()
    {
        QTest::addColumn<int>("zoom");
        QTest::addColumn<double>("degrees");
        for (const int zoom : { 16, 17 })
            for (const double degrees : { 0.0, 17.0, -40.0, 75.0, 150.0 })
                QTest::addRow("zoom %d, %g degrees", zoom, degrees) << zoom << degrees;
    }
    void HaloAroundEachLetter()
    {
        QFETCH(int, zoom);
        QFETCH(double, degrees);
        const TViewProjection projection(View(zoom));
        const TFakeMapData data = StreetAt(projection, degrees, u"Gartenstraße"_s);
        QImage image(640, 640, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QPainter painter(&image);
        std::vector<QRectF> taken;
        TStreetLayers(data, projection).DrawLabels(painter, taken);
        painter.end();
        QVERIFY(!taken.empty());

        // Only a letter's ink takes blue away; the halo whitens the blue.
        const auto dark = [](QColor c) { return c.blue() < 170; };
        const auto halo = [](QColor c) { return c.red() > 150 && c.blue() > 240; };
        int letterPixels = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c(image.pixel(x, y));
                if (dark(c)) {
                    ++letterPixels;
                    QVERIFY2(Near(image, x, y, 2, halo), qPrintable(u"%1,%2"_s.arg(x).arg(y)));
                } else if (halo(c)) {
                    QVERIFY2(Near(image, x, y, 2, dark), qPrintable(u"%1,%2"_s.arg(x).arg(y)));
                }
            }
        QVERIFY2(letterPixels > 60, qPrintable(QString::number(letterPixels)));
    }

    // A letter is what a reader sees as one: a base with its combining accent, or a
    // character written in two 16-bit units, is laid and boxed whole.
    void LettersAreWhole_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("letters");
        QTest::newRow("plain") << u"Мойка"_s << 5;
        QTest::newRow("combining breve") << u"Мои\u0306ка"_s << 5;
        QTest::newRow("beyond 16 bits") << u"Straße \U0001D538"_s << 8;
    }
    void LettersAreWhole()
    {
        QFETCH(QString, name);
        QFETCH(int, letters);
        const TViewProjection projection(View(16));
        const TFakeMapData data = StreetAt(projection, 0, name);
        QImage image(640, 640, QImage::Format_RGB32);
        QPainter painter(&image);
        std::vector<QRectF> taken;
        TStreetLayers(data, projection).DrawLabels(painter, taken);
        // A box a letter, at each placing of the name along the street.
        QVERIFY(!taken.empty());
        QCOMPARE(int(taken.size()) % letters, 0);
    }

    void HouseNumbersFromTheirZoom()
    {
        const TFakeMapData data = Streets();
        for (const int zoom : { 16, 17 }) {
            const TViewProjection projection(View(zoom));
            QImage image(640, 640, QImage::Format_RGB32);
            QPainter painter(&image);
            std::vector<QRectF> taken;
            TStreetLayers(data, projection).DrawLabels(painter, taken);
            const QPointF house = projection.ToPixel(Lon - 0.002, Lat - 0.0015);
            const bool numbered = std::any_of(
                taken.begin(), taken.end(), [&](const QRectF &box) { return box.contains(house); });
            QCOMPARE(numbered, zoom >= HouseNumberZoom);
        }
    }
};

QTEST_MAIN(TStreetLayersTest)
#include "test_street_layers.moc"
