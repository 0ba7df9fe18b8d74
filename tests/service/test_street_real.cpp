// The service over the real data file's street level: Neubrandenburg from the josm
// extract. Skipped where the extract could not be fetched, never in CI.

#include "features/map/PictureDecoder.h"
#include "mapdata/MapDataFormat.h"
#include "mapdata/MapDatabase.h"
#include "service/MapService.h"
#include "tests/support/RealData.h"
#include "tests/support/TestPictures.h"

#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const TGeoBox Neubrandenburg { 13.22, 53.52, 13.31, 53.59 };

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
        const int primary = CountPixelsNear(map, QColor(0xfc, 0xd6, 0xa4), 12);
        const int white = CountPixelsNear(map, QColor(Qt::white), 6);
        const int buildings = CountPixelsNear(map, QColor(0xd9, 0xd0, 0xc9), 6);
        const int names = CountPixelsNear(map, QColor(0x30, 0x30, 0x30), 40);
        QVERIFY2(primary > 5000, qPrintable(QString::number(primary)));
        QVERIFY2(white > 10000, qPrintable(QString::number(white)));
        QVERIFY2(buildings > 10000, qPrintable(QString::number(buildings)));
        QVERIFY2(names > 500, qPrintable(QString::number(names)));

        // Street level goes one zoom further than fitted views.
        const TServiceReply closest
            = FService->StaticMap("center=53.5571,13.2675&zoom=18&size=640x640&key=");
        QCOMPARE(closest.Status, 200);
    }

    // Coordinates of the OpenStreetMap objects: the address node, or the centre of the
    // building's corners.
    void HousesFound_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("address");
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("lon");
        const QString ring53 = u"Friedrich-Engels-Ring, 53, "_s;
        QTest::newRow("street number, town")
            << u"Friedrich-Engels-Ring 53, Neubrandenburg"_s << ring53 << 53.5571071 << 13.2674573;
        QTest::newRow("town first, lower case")
            << u"neubrandenburg friedrich-engels-ring 53"_s << ring53 << 53.5571071 << 13.2674573;
        QTest::newRow("number first")
            << u"53 Friedrich-Engels-Ring"_s << ring53 << 53.5571071 << 13.2674573;
        QTest::newRow("Str. for Straße")
            << u"Fasanenstr. 17"_s << u"Fasanenstraße, 17, "_s << 53.5660274 << 13.2605838;
        QTest::newRow("Str. apart")
            << u"Demminer Str. 10"_s << u"Demminer Straße, 10, "_s << 53.5638098 << 13.2690578;
        QTest::newRow("number with a letter, a building")
            << u"Neustrelitzer Straße 5c"_s << u"Neustrelitzer Straße, 5c, "_s << 53.550431
            << 13.2663;
        QTest::newRow("outskirts") << u"Gladiolenweg 12, Neubrandenburg"_s
                                   << u"Gladiolenweg, 12, "_s << 53.520455 << 13.272019;
    }
    void HousesFound()
    {
        QFETCH(QString, query);
        QFETCH(QString, address);
        QFETCH(double, lat);
        QFETCH(double, lon);
        TSearchWork work;
        const auto found = FDatabase->FindPlaces(query, true, 10, &work);
        QVERIFY(!found.empty());
        QVERIFY2(found.front().Address.startsWith(address), qPrintable(found.front().Address));
        QVERIFY2(DistanceKm(lat, lon, found.front().Lat, found.front().Lon) < 0.04,
            qPrintable(
                QString::number(DistanceKm(lat, lon, found.front().Lat, found.front().Lon))));
        QVERIFY(found.size() <= 10);
        // Well within the budget: nothing of the answer was cut.
        QVERIFY2(work.Steps < SearchBudgetSteps / 4, qPrintable(QString::number(work.Steps)));

        // At its coordinates the house comes first.
        const auto there = FDatabase->PlacesAt(lat, lon);
        QVERIFY(!there.empty());
        QVERIFY2(there.front().Address.startsWith(address), qPrintable(there.front().Address));
        QVERIFY(!there.front().Premise.isEmpty());
    }

    // Where several houses or streets match, in the order of their rank (the full-text
    // index's bm25, then the id), and a locality typed in part.
    void SeveralFoundInRankOrder_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("first"); // the first answers' addresses, in order
        const auto street = [](const char *name, const char *locality) -> QString {
            return QString::fromUtf8(name) + u", "_s + QString::fromUtf8(locality)
                + u", Mecklenburg-Vorpommern, Германия"_s;
        };
        QTest::newRow("a number in several rings")
            << u"ring 1"_s
            << QStringList { street("Juri-Gagarin-Ring, 1", "Нойбранденбург"),
                   street("Friedrich-Engels-Ring, 1", "Нойбранденбург"),
                   street("Ludwig-van-Beethoven-Ring, 1", "Нойбранденбург"),
                   street("Caspar-D.-Friedrich-Ring, 1", "Нойбранденбург"),
                   street("Ringstraße", "Woggersin"), street("Ringstraße", "Teschendorf") };
        QTest::newRow("one street name in two localities")
            << u"Stargard 35"_s
            << QStringList { street("Stargarder Straße, 35", "Bargensdorf"),
                   street("Stargarder Straße, 35", "Нойбранденбург"),
                   street("Stargarder Straße", "Holldorf"),
                   street("Burg Stargarder Weg", "Pragsdorf") };
        QTest::newRow("the locality typed in part")
            << u"Friedrich-Engels-Ring 53, Neubr"_s
            << QStringList { street("Friedrich-Engels-Ring, 53", "Нойбранденбург"),
                   street("Friedrich-Engels-Ring", "Нойбранденбург") };
    }
    void SeveralFoundInRankOrder()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, first);
        QStringList found;
        for (const TFoundPlace &place : FDatabase->FindPlaces(query, true, 10))
            found += place.Address;
        QCOMPARE(found.mid(0, first.size()), first);
    }

    void StreetThenPlaces()
    {
        const auto found = FDatabase->FindPlaces(u"Friedrich-Engels-Ring"_s, true, 10);
        QVERIFY(!found.empty());
        QCOMPARE(found.front().Thoroughfare, u"Friedrich-Engels-Ring"_s);
        QVERIFY(found.front().Premise.isEmpty());
        // Its point lies on the street: the reverse look-up there names it.
        const auto there = FDatabase->PlacesAt(found.front().Lat, found.front().Lon);
        QVERIFY(std::any_of(there.begin(), there.end(), [](const TFoundPlace &p) {
            return p.Premise.isEmpty() && p.Thoroughfare == u"Friedrich-Engels-Ring"_s;
        }));
        // Places follow the streets ("Neubrandenburger Straße" of the villages around).
        const auto town = FDatabase->FindPlaces(u"Neubrandenburg"_s, true, 10);
        const auto first = std::find_if(town.begin(), town.end(),
            [](const TFoundPlace &p) { return p.Thoroughfare.isEmpty(); });
        QVERIFY(first != town.end());
        QVERIFY2(first->Address.startsWith(u"Нойбранденбург"_s), qPrintable(first->Address));
        QVERIFY(std::all_of(
            first, town.end(), [](const TFoundPlace &p) { return p.Thoroughfare.isEmpty(); }));
    }

    void AnySearchStaysWithinItsBudget_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("12 one-letter words") << u"a a a a a a a a a a a a"_s;
        QTest::newRow("12 different letters") << u"a b c d e f g h i j k l"_s;
        QTest::newRow("12 short prefixes") << u"abc bcd cde def efg fgh ghi hij ijk jkl klm lmn"_s;
        QTest::newRow("12 prefixes and a number")
            << u"str ring weg platz berg dorf feld hof bach see tal 1"_s;
    }
    void AnySearchStaysWithinItsBudget()
    {
        QFETCH(QString, query);
        TSearchWork work;
        const auto found = FDatabase->FindPlaces(query, true, 10, &work);
        QVERIFY(found.size() <= 10);
        // The handler counts in steps of a thousand: the budget and one count more at most.
        QVERIFY2(work.Steps <= SearchBudgetSteps + 1000, qPrintable(QString::number(work.Steps)));
        // Prefixes stand for a bounded number of index words (a one-letter prefix for
        // tens of thousands), whose merging no step counts.
        QVERIFY2(work.Expansions <= 3 * 12 * MaxPrefixExpansions,
            qPrintable(QString::number(work.Expansions)));
    }

private:
    std::unique_ptr<TMapDatabase> FDatabase;
    std::unique_ptr<TMapService> FService;
};

QTEST_MAIN(TStreetRealTest)
#include "test_street_real.moc"
