// The service over the real data file's street level: Neubrandenburg from the josm
// extract. Skipped where the extract could not be fetched, never in CI.

#include "features/map/PictureDecoder.h"
#include "mapdata/MapDatabase.h"
#include "service/MapService.h"
#include "tests/support/RealData.h"

#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const TGeoBox Neubrandenburg { 13.22, 53.52, 13.31, 53.59 };

int CountNear(const QImage &image, QColor color, int tolerance)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c(image.pixel(x, y));
            if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green())
                    + std::abs(c.blue() - color.blue())
                <= tolerance)
                ++count;
        }
    return count;
}

} // namespace

class TStreetRealTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString file
            = qEnvironmentVariable("RAVELIN_MAP_DATA", u"" RAVELIN_MAP_DATA_FILE ""_s);
        RAVELIN_REQUIRE_REAL_DATA_FILE(file);
        FDatabase = std::make_unique<TMapDatabase>(file);
        if (FDatabase->StreetFeatures(Neubrandenburg, 16).empty())
            RAVELIN_MISSING_REAL_DATA(u"the data file has no street data of Neubrandenburg "
                                      "(the josm extract could not be fetched)"_s);
        FService = std::make_unique<TMapService>(*FDatabase, *FDatabase, std::set<QString>());
    }

    void Zoom16MapDrawsRoadsAndNames()
    {
        const TServiceReply reply
            = FService->StaticMap("center=53.5571,13.2675&zoom=16&size=640x640&key=");
        QCOMPARE(reply.Status, 200);
        const QImage map = DecodePicture(QByteArray::fromStdString(reply.Body));
        QCOMPARE(map.size(), QSize(640, 640));
        // The ring road (primary), the streets (white), buildings and names.
        const int primary = CountNear(map, QColor(0xfc, 0xd6, 0xa4), 12);
        const int white = CountNear(map, QColor(Qt::white), 6);
        const int buildings = CountNear(map, QColor(0xd9, 0xd0, 0xc9), 6);
        const int names = CountNear(map, QColor(0x30, 0x30, 0x30), 40);
        QVERIFY2(primary > 5000, qPrintable(QString::number(primary)));
        QVERIFY2(white > 10000, qPrintable(QString::number(white)));
        QVERIFY2(buildings > 10000, qPrintable(QString::number(buildings)));
        QVERIFY2(names > 500, qPrintable(QString::number(names)));
    }

private:
    std::unique_ptr<TMapDatabase> FDatabase;
    std::unique_ptr<TMapService> FService;
};

QTEST_MAIN(TStreetRealTest)
#include "test_street_real.moc"
