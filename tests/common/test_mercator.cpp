/*
 * Checks the Mercator arithmetic that turns longitude and latitude into pixels and back. The first
 * tests call the free functions, which count pixels from the north-west corner of a world 256 *
 * 2^zoom pixels wide. The middle ones go through TViewProjection, which shifts those pixels so
 * that a chosen centre falls in the middle of a picture. The last calls FitView, which picks zoom
 * and centre for a set of points, and then projects the points with the returned view to see that
 * they fit. A slot with a _data partner runs once for each row of that partner's table.
 */
#include "common/Mercator.h"

#include <QtTest>

#include <cmath>

using namespace Qt::StringLiterals;

class TMercatorTest : public QObject
{
    Q_OBJECT

private slots:
    void WorldPixels_data();
    void WorldPixels();
    void RoundTrip();
    void OrdinateGivesTheSamePixels();
    void ViewPlacesCentreOnMiddlePixel();
    void PictureRoundTrip_data();
    void PictureRoundTrip();
    void BoundsRunPastAntimeridianAtLowZoom();
    void FitView_data();
    void FitView();
};

void TMercatorTest::WorldPixels_data()
{
    QTest::addColumn<double>("lon");
    QTest::addColumn<double>("lat");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");

    QTest::newRow("origin z0") << 0.0 << 0.0 << 0 << 128.0 << 128.0;
    // The world is 256 * 2^10 = 262144 pixels wide at zoom 10, so its middle is at 131072.
    QTest::newRow("origin z10") << 0.0 << 0.0 << 10 << 131072.0 << 131072.0;
    QTest::newRow("west north corner") << -180.0 << MaxMercatorLatitude << 1 << 0.0 << 0.0;
    QTest::newRow("east south corner") << 180.0 << -MaxMercatorLatitude << 1 << 512.0 << 512.0;
    // The projection has no finite y for a pole, so latitude 90 must stop at the top edge, y = 0.
    // Longitude 90 gives x = 270 / 360 * 256 = 192.
    QTest::newRow("pole clamps to edge") << 90.0 << 90.0 << 0 << 192.0 << 0.0;
    QTest::newRow("south pole clamps") << -90.0 << -90.0 << 0 << 64.0 << 256.0;
    // Values worked out independently: y = (1 - ln(tan(pi/4 + lat/2)) / pi) / 2 * 256 * 2^z.
    QTest::newRow("St Petersburg z10") << 30.319948 << 59.944265 << 10 << 153150.312 << 76207.625;
    // Longitude is not wrapped: (190 + 180) / 360 * 256 = 263.11, beyond the world's 256 pixels.
    // Pictures that cross the antimeridian rely on this.
    QTest::newRow("unwrapped past 180") << 190.0 << 0.0 << 0 << 263.1111 << 128.0;
}

void TMercatorTest::WorldPixels()
{
    QFETCH(double, lon);
    QFETCH(double, lat);
    QFETCH(int, zoom);
    QFETCH(double, x);
    QFETCH(double, y);
    QVERIFY2(std::abs(WorldX(lon, zoom) - x) < 0.1, qPrintable(QString::number(WorldX(lon, zoom))));
    QVERIFY2(std::abs(WorldY(lat, zoom) - y) < 0.1, qPrintable(QString::number(WorldY(lat, zoom))));
}

void TMercatorTest::RoundTrip()
{
    // The latitudes stay inside the square's limit of about 85.05 degrees; one beyond it would be
    // clamped and could not come back.
    for (const int zoom : { 0, 5, 10, 17 })
        for (const double lat : { -85.0, -33.5, 0.0, 59.944265, 85.0 })
            for (const double lon : { -180.0, -0.5, 30.319948, 179.99 }) {
                QVERIFY(std::abs(LonAtWorldX(WorldX(lon, zoom), zoom) - lon) < 1e-9);
                QVERIFY(std::abs(LatAtWorldY(WorldY(lat, zoom), zoom) - lat) < 1e-9);
            }
}

// A latitude's ordinate, worked out once and kept, projects to the very pixel its
// latitude does: to the last bit, so that kept ordinates move no antialiased edge.
void TMercatorTest::OrdinateGivesTheSamePixels()
{
    for (const int zoom : { 0, 3, 10, 17 }) {
        const TViewProjection projection(TMapView { 59.944265, 30.319948, zoom, 640, 480 });
        // 85.05 and 85.06 lie on either side of the clamping limit, so a kept ordinate has to
        // agree for clamped latitudes too.
        for (const double lat : { -90.0, -MaxMercatorLatitude, -33.87, -1e-300, 0.0, 1e-9, 45.0,
                 59.944265, 85.05, 85.06, 90.0 })
            for (const double lon : { -540.0, -0.5, 30.319948, 180.0, 190.25 }) {
                const QPointF direct = projection.ToPixel(lon, lat);
                const QPointF kept = projection.ToPixelAtOrdinate(lon, MercatorOrdinate(lat));
                // Each coordinate is compared with ==, because comparing whole QPointF values
                // allows a small difference and would hide a changed last bit.
                QVERIFY2(kept.x() == direct.x() && kept.y() == direct.y(),
                    qPrintable(u"%1, %2 at zoom %3"_s.arg(lat).arg(lon).arg(zoom)));
            }
    }
}

void TMercatorTest::ViewPlacesCentreOnMiddlePixel()
{
    const TViewProjection projection(TMapView { 59.944265, 30.319948, 10, 640, 640 });
    const QPointF centre = projection.ToPixel(30.319948, 59.944265);
    // The centre belongs in the middle of pixel 320, which is 640 / 2 plus half a pixel.
    QCOMPARE(centre, QPointF(320.5, 320.5));
    // One pixel east at zoom 10 is 360 / 2^18 degrees of longitude.
    const QPointF east = projection.ToPixel(30.319948 + 360.0 / 262144.0, 59.944265);
    QVERIFY(std::abs(east.x() - 321.5) < 1e-6);
    QVERIFY(std::abs(east.y() - 320.5) < 1e-6);

    // Odd sides are halved in whole pixels before the half is added: 101 gives 50 + 0.5 and 51
    // gives 25 + 0.5.
    const TViewProjection odd(TMapView { 0, 0, 3, 101, 51 });
    QCOMPARE(odd.ToPixel(0, 0), QPointF(50.5, 25.5));
}

void TMercatorTest::PictureRoundTrip_data()
{
    QTest::addColumn<int>("zoom");
    QTest::addColumn<double>("centerLat");
    QTest::addColumn<double>("centerLon");
    for (const int zoom : { 0, 1, 5, 10, 17 })
        for (const double lat : { -84.0, -33.5, 0.0, 59.944265, 84.0 }) {
            // Southern rows are centred beside the antimeridian, so at the lower zooms their
            // pictures run past 180 degrees.
            const double lon = lat < 0 ? 179.9 : 30.319948;
            QTest::addRow("zoom %d, latitude %g", zoom, lat) << zoom << lat << lon;
        }
}

// The picture's middle is its centre, and a point goes to its pixel and back, wherever
// the pixel lies on the world.
void TMercatorTest::PictureRoundTrip()
{
    QFETCH(int, zoom);
    QFETCH(double, centerLat);
    QFETCH(double, centerLon);
    const TViewProjection projection(TMapView { centerLat, centerLon, zoom, 640, 480 });

    const TGeoPoint centre = projection.ToPoint(QPointF(320.5, 240.5));
    QVERIFY(std::abs(centre.Lat - centerLat) < 1e-9);
    QVERIFY(std::abs(centre.Lon - centerLon) < 1e-9);

    // World y of the picture's top edge, found from the limit latitude, whose world y is 0. At
    // zoom 0 and latitude 0 the limit projects to 240.5 - 128 = 112.5, so the top is -112.5; of
    // the four pixels below only the one with y = 240 then lies on the world, at 127.5.
    const double worldTop = -projection.ToPixel(centerLon, MaxMercatorLatitude).y();
    for (const QPointF pixel :
        { QPointF(0, 0), QPointF(639.5, 17.5), QPointF(100.5, 479.5), QPointF(321, 240) }) {
        // Above and below the world's square there is no point to find.
        const double worldY = pixel.y() + worldTop;
        if (worldY < 0 || worldY > WorldSize(zoom))
            continue;
        // The longitude found here may exceed 180 and must stay so: wrapped, it would project a
        // whole world width away from the pixel it came from.
        const TGeoPoint point = projection.ToPoint(pixel);
        const QPointF back = projection.ToPixel(point.Lon, point.Lat);
        QVERIFY2(std::abs(back.x() - pixel.x()) < 1e-6 && std::abs(back.y() - pixel.y()) < 1e-6,
            qPrintable(
                u"%1,%2 -> %3,%4"_s.arg(pixel.x()).arg(pixel.y()).arg(back.x()).arg(back.y())));
    }
}

void TMercatorTest::BoundsRunPastAntimeridianAtLowZoom()
{
    // 640 pixels at zoom 0 are two and a half worlds.
    const TGeoBox zoom0 = TViewProjection(TMapView { 0, 0, 0, 640, 640 }).Bounds();
    // The centre sits at pixel 320.5, not 320, so both edges lie half a pixel further west, and
    // half a pixel at zoom 0 is 360 / 512 degrees.
    QVERIFY(std::abs(zoom0.West - (-450.0 - 360.0 / 512)) < 1e-6);
    QVERIFY(std::abs(zoom0.East - (450.0 - 360.0 / 512)) < 1e-6);
    QVERIFY(std::abs(zoom0.North - MaxMercatorLatitude) < 1e-6);
    QVERIFY(std::abs(zoom0.South + MaxMercatorLatitude) < 1e-6);

    const TGeoBox pacific = TViewProjection(TMapView { -18, 179, 5, 640, 640 }).Bounds();
    // East stays above 180 rather than turning negative, which keeps West below East. Here the box
    // spans roughly 164.9 to 193.0.
    QVERIFY(pacific.West < 179 && pacific.East > 180);
    QVERIFY(pacific.North > -18 && pacific.South < -18);
}

void TMercatorTest::FitView_data()
{
    // Each point holds latitude in x and longitude in y, the reverse of the order in which ToPixel
    // takes them.
    QTest::addColumn<QList<QPointF>>("latLons");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<double>("centerLat");
    QTest::addColumn<double>("centerLon");

    QTest::newRow("single place: town zoom on it")
        << QList<QPointF> { { 59.944265, 30.319948 } } << 640 << 640 << SinglePlaceZoom << 59.944265
        << 30.319948;
    QTest::newRow("same place twice")
        << QList<QPointF> { { 55.75222, 37.61556 }, { 55.75222, 37.61556 } } << 640 << 640
        << SinglePlaceZoom << 55.75222 << 37.61556;
    // Worked out by hand: 5.19 px wide and 4.18 px tall at zoom 0, room 560 px.
    QTest::newRow("St Petersburg and Moscow")
        << QList<QPointF> { { 59.944265, 30.319948 }, { 55.755826, 37.6173 } } << 640 << 640 << 6
        << LatAtWorldY(77.223867, 0) << 33.968624;
    // The short way is 2 degrees, 1.42 px at zoom 0, and the latitudes span 1.45 px. Zoom 8 makes
    // that 371 px, while zoom 9 would need 742 of the 560 available.
    QTest::newRow("across the antimeridian the short way")
        << QList<QPointF> { { 10, 179 }, { 12, -179 } } << 640 << 640 << 8
        << LatAtWorldY(120.128048, 0) << -180.0;
    // The height decides: 16.6 px at zoom 0 becomes 66 at zoom 2 and 133 at zoom 3, with 200 - 80
    // = 120 px of room.
    QTest::newRow("a small picture takes a lower zoom")
        << QList<QPointF> { { 59.93863, 30.31413 }, { 55.75222, 37.61556 }, { 46.06667, 39.78333 } }
        << 320 << 200 << 2 << LatAtWorldY(82.718117, 0) << 35.04873;
    // The latitudes span 141.4 px at zoom 0, so zoom 2 would need about 566 px and just misses the
    // 560.
    QTest::newRow("spread over the world")
        << QList<QPointF> { { 70, -150 }, { -70, 150 } } << 640 << 640 << 1 << 0.0 << -180.0;
    // Two gaps tie at 170 degrees. The one from -170 to 0 is left out, so the span runs from 0 to
    // 190 and its middle is 95.
    QTest::newRow("widest gap not at the antimeridian")
        << QList<QPointF> { { 60, -170 }, { -50, 170 }, { 0, 0 } } << 640 << 640 << 2
        << LatAtWorldY(121.760623, 0) << 95.0;
}

void TMercatorTest::FitView()
{
    QFETCH(QList<QPointF>, latLons);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, zoom);
    QFETCH(double, centerLat);
    QFETCH(double, centerLon);

    std::vector<TGeoPoint> points;
    for (const QPointF &latLon : latLons)
        points.push_back(TGeoPoint { .Lon = latLon.y(), .Lat = latLon.x() });
    // The leading :: is needed because the test slot of the same name hides the free function.
    const TMapView view = ::FitView(points, width, height);
    QCOMPARE(view.Zoom, zoom);
    QCOMPARE(view.Width, width);
    QCOMPARE(view.Height, height);
    QVERIFY2(
        std::abs(view.CenterLat - centerLat) < 1e-5, qPrintable(QString::number(view.CenterLat)));
    // -180 and 180 are the same meridian.
    const double lonError = std::remainder(view.CenterLon - centerLon, 360.0);
    QVERIFY2(std::abs(lonError) < 1e-5, qPrintable(QString::number(view.CenterLon)));

    // Every point lies inside the picture with the margin kept.
    const TViewProjection projection(view);
    for (const TGeoPoint &point : points) {
        // Moves the longitude to the copy of the world nearest the centre, since ToPixel does not
        // wrap. With the centre at 95, -170 becomes 190; left alone it would land far off the
        // picture.
        double lon = point.Lon;
        if (lon - view.CenterLon > 180)
            lon -= 360;
        if (lon - view.CenterLon < -180)
            lon += 360;
        const QPointF pixel = projection.ToPixel(lon, point.Lat);
        // The spare pixel takes in the half pixel by which the projection sets the centre right of
        // and below the picture's exact middle.
        QVERIFY(pixel.x() >= FitMargin - 1 && pixel.x() <= width - FitMargin + 1);
        QVERIFY(pixel.y() >= FitMargin - 1 && pixel.y() <= height - FitMargin + 1);
    }
}

QTEST_APPLESS_MAIN(TMercatorTest)
#include "test_mercator.moc"
