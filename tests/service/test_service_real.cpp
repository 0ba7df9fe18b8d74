/*
 * Sends map and geocoding requests straight to a service built on the real data file, then reads
 * the replies back through the application's own picture and XML readers, so both ends are checked
 * together. Qt Test runs initTestCase first; it opens the database and builds the service that the
 * test methods share.
 */
#include "common/Numbers.h"
#include "features/map/PictureDecoder.h"
#include "features/reverse/XmlTree.h"
#include "features/search/Places.h"
#include "mapdata/MapDatabase.h"
#include "service/MapService.h"
#include "tests/support/RealData.h"

#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

// The service over the real data file, once it has been built; skipped before.
class TServiceRealTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void InitialPointShowsTheGulfOfFinland();
    void MoscowIsFoundAndMapped();
    void InitialPointIsStPetersburg();

private:
    // Checks for status 200, then parses the body into document. A failed QCOMPARE returns from
    // this helper alone, so the caller carries on with document as it passed it in.
    void Load(const TServiceReply &reply, TXMLDocument &document);

    // Declared before the service, which is constructed from references to it, so that it is
    // destroyed after the service.
    std::unique_ptr<TMapDatabase> FDatabase;
    std::unique_ptr<TMapService> FService;
};

void TServiceRealTest::initTestCase()
{
    // The compiled-in path applies only while the variable is unset; one set to empty yields an
    // empty path. The adjacent literals join into a single UTF-16 string.
    const QString file = qEnvironmentVariable("RAVELIN_MAP_DATA", u"" RAVELIN_MAP_DATA_FILE ""_s);
    RAVELIN_REQUIRE_REAL_DATA_FILE(file);
    FDatabase = std::make_unique<TMapDatabase>(file);
    // The one database fills both data parameters.
    FService = std::make_unique<TMapService>(*FDatabase, *FDatabase, std::set<QString>());
}

void TServiceRealTest::Load(const TServiceReply &reply, TXMLDocument &document)
{
    QCOMPARE(reply.Status, 200);
    TMemoryStream stream;
    stream.Write(QByteArray::fromStdString(reply.Body));
    document.LoadFromStream(stream);
}

void TServiceRealTest::InitialPointShowsTheGulfOfFinland()
{
    const TServiceReply reply = FService->StaticMap(
        "center=59.944265,30.319948&zoom=10&size=640x640&markers=59.944265,30.319948,blues"
        "&maptype=mobile&key=");
    QCOMPARE(reply.Status, 200);
    const QImage map = DecodePicture(QByteArray::fromStdString(reply.Body));
    QCOMPARE(map.size(), QSize(640, 640));
    // West of the city, off Kronstadt's side of the Neva bay, looked at in the picture.
    for (const QPoint pixel : { QPoint(100, 300), QPoint(60, 250), QPoint(30, 350) })
        QCOMPARE(QColor(map.pixel(pixel)), WaterColor);
    // Most of the picture is land around the city.
    int land = 0;
    // Sampling every eighth pixel gives 80 * 80 = 6400 points, so more than 3200 must be exactly
    // LandColor.
    for (int y = 0; y < 640; y += 8)
        for (int x = 0; x < 640; x += 8)
            land += QColor(map.pixel(x, y)) == LandColor ? 1 : 0;
    QVERIFY2(land > 80 * 80 / 2, qPrintable(QString::number(land)));
}

void TServiceRealTest::MoscowIsFoundAndMapped()
{
    TXMLDocument document;
    Load(FService->Geocode("q=%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0&output=xml&key=&gl=ru"),
        document);
    const TPointList points = ReadPlaces(document);
    QVERIFY(!points.empty());
    QVERIFY2(points[0]->Address.startsWith(u"Москва"_s), qPrintable(points[0]->Address));
    QVERIFY(std::abs(points[0]->Latitude - 55.75) < 0.1);
    QVERIFY(std::abs(points[0]->Longitude - 37.62) < 0.1);

    // The map of every place found, as the search asks for it.
    std::string markers;
    // Each place adds "lat,lon|", so two places give "a,b|c,d|" with a trailing separator.
    for (const auto &point : points)
        markers += QString(
            FormatDegrees(point->Latitude) + u',' + FormatDegrees(point->Longitude) + u'|')
                       .toStdString();
    const TServiceReply map
        = FService->StaticMap("size=640x640&markers=" + markers + "&maptype=mobile&key=");
    QCOMPARE(DecodePicture(QByteArray::fromStdString(map.Body)).size(), QSize(640, 640));
}

void TServiceRealTest::InitialPointIsStPetersburg()
{
    TXMLDocument document;
    // Looks up by coordinates instead of text, using the same point the map test centres on; the
    // address found is read from the tree's StatusText.
    Load(FService->Geocode("ll=59.944265,30.319948&output=xml&key=&gl=ru"), document);
    const TXmlTree tree = BuildXmlTree(document);
    QVERIFY(!tree.Error.has_value());
    QVERIFY2(tree.StatusText.startsWith(u"Санкт-Петербург"_s), qPrintable(tree.StatusText));
}

QTEST_MAIN(TServiceRealTest)
#include "test_service_real.moc"
