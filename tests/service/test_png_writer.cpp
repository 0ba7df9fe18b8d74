/*
 * Round trips through EncodePng: each data row gives a picture, a filter and a compression level,
 * and the encoded bytes are read back with Qt's own PNG reader and compared with the picture, row
 * by row. The pictures are maps drawn by TMapRenderer over fake data, or random noise in a chosen
 * pixel format. The helpers share no state, so a row can be added or removed without touching the
 * others. A null picture has its own test and must give empty output.
 */
#include "service/MapRenderer.h"
#include "service/PngWriter.h"
#include "tests/support/FakeMapData.h"

#include <QBuffer>
#include <QImageReader>
#include <QRandomGenerator>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// A map as the service draws it: antialiased coasts, a lake, a border, names, a marker.
QImage DrawnMap(int width, int height)
{
    TFakeMapData world;
    world.Layers[TMapLayer::Land] = { RectangleShape(-5, -4, 3.3, 2.7) };
    world.Layers[TMapLayer::Lakes] = { RectangleShape(-1, -1, 0.4, 0.6) };
    world.Layers[TMapLayer::Borders]
        = { LineShape({ { .Lon = -2, .Lat = -4 }, { .Lon = 1.7, .Lat = 2.7 } }) };
    world.Places = { { u"Тестоград"_s, 1, 1, 2'000'000 }, { u"Малое"_s, -2, -2, 900 } };
    TMarker marker;
    ReadMarkerStyle(u"blues"_s, marker);
    return TMapRenderer(world).Render(TMapView { 0, 0, 7, width, height }, { marker });
}

// Every byte of every pixel random, so that a swapped channel or a shifted row shows.
QImage Noise(int width, int height, QImage::Format format)
{
    // In ARGB32 a pixel is one 32-bit number, so one random value fills it. The conversion at the
    // end gives the wanted layout; for RGB32 and RGB888 the random alpha has no effect on the
    // result.
    QImage image(width, height, QImage::Format_ARGB32);
    // The fixed seed gives the same noise on every run, so a failure can be repeated. Two pictures
    // of the same size start from the same ARGB values, as the two 53 by 29 ones below do.
    QRandomGenerator random(42);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = random.generate();
    }
    return image.convertToFormat(format);
}

QImage Decoded(const QByteArray &png)
{
    QBuffer buffer;
    buffer.setData(png);
    // The reader opens the buffer itself. On data it can't decode, read() returns a null image,
    // and the size comparison in the test then fails.
    QImageReader reader(&buffer, "png");
    return reader.read();
}

} // namespace

class TPngWriterTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs the slots by name: the _data one runs first and fills the table, then the
    // other runs once for each row.
    void DecodesToTheSamePixels_data();
    void DecodesToTheSamePixels();
    void NullPictureGivesNothing();
};

void TPngWriterTest::DecodesToTheSamePixels_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<int>("filter");
    QTest::addColumn<int>("level");

    // Taken from a default-constructed TPngSettings, so these rows follow the defaults if they
    // change.
    const int defaultFilter = TPngSettings().Filter;
    const int defaultLevel = TPngSettings().ZlibLevel;
    const QImage map = DrawnMap(640, 640);
    QTest::newRow("drawn map") << map << defaultFilter << defaultLevel;
    QTest::newRow("odd-sized drawn map") << DrawnMap(301, 7) << defaultFilter << defaultLevel;
    // A single pixel has neither a left nor an upper neighbour, which PNG filters count as zero.
    QTest::newRow("one pixel") << DrawnMap(1, 1) << defaultFilter << defaultLevel;
    // Each filter over three and four bytes a pixel, so that the left and upper-left
    // neighbours are the pixel's own channel.
    const QImage noise = Noise(97, 61, QImage::Format_RGB32);
    const QImage alphaNoise = Noise(43, 23, QImage::Format_ARGB32);
    for (const auto filter : { TPngSettings::None, TPngSettings::Sub, TPngSettings::Up,
             TPngSettings::Average, TPngSettings::Paeth, TPngSettings::Adaptive }) {
        QTest::addRow("noise, filter %d", int(filter)) << noise << int(filter) << defaultLevel;
        QTest::addRow("alpha noise, filter %d", int(filter))
            << alphaNoise << int(filter) << defaultLevel;
    }
    QTest::newRow("drawn map, adaptive filter") << map << int(TPngSettings::Adaptive) << 6;
    QTest::newRow("noise, stored") << noise << defaultFilter << 0;
    QTest::newRow("noise, level 9") << noise << defaultFilter << 9;
    QTest::newRow("straight alpha")
        << Noise(53, 29, QImage::Format_ARGB32) << defaultFilter << defaultLevel;
    QTest::newRow("premultiplied alpha")
        << Noise(53, 29, QImage::Format_ARGB32_Premultiplied) << defaultFilter << defaultLevel;
    // 31 pixels of three bytes take 93 bytes, but QImage pads the row to 96. Reading the picture
    // as one unbroken block would shift each row after the first.
    QTest::newRow("24-bit rows") << Noise(31, 17, QImage::Format_RGB888) << defaultFilter
                                 << defaultLevel;
}

void TPngWriterTest::DecodesToTheSamePixels()
{
    QFETCH(QImage, picture);
    QFETCH(int, filter);
    QFETCH(int, level);
    TPngSettings settings;
    settings.Filter = TPngSettings::TFilter(filter);
    settings.ZlibLevel = level;

    const QByteArray png = EncodePng(picture, settings);
    // The eight signature bytes hold no zero, so the plain string literal is compared in full.
    QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
    const QImage decoded = Decoded(png);
    QCOMPARE(decoded.size(), picture.size());
    QCOMPARE(decoded.hasAlphaChannel(), picture.hasAlphaChannel());
    // Pixels as straight ARGB, the form that a PNG holds.
    const QImage expected = picture.convertToFormat(QImage::Format_ARGB32);
    const QImage actual = decoded.convertToFormat(QImage::Format_ARGB32);
    // The sizes are known to be equal here, so both images have row y. ARGB32 has four bytes a
    // pixel and no padding, so width * 4 covers the whole row.
    for (int y = 0; y < expected.height(); ++y)
        QVERIFY2(std::memcmp(expected.constScanLine(y), actual.constScanLine(y),
                     std::size_t(expected.width()) * 4)
                == 0,
            qPrintable(u"row %1 differs"_s.arg(y)));
}

void TPngWriterTest::NullPictureGivesNothing()
{
    QVERIFY(EncodePng(QImage()).isEmpty());
}

QTEST_MAIN(TPngWriterTest)
#include "test_png_writer.moc"
