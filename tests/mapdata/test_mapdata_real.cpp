// Facts the real data file must show. Skipped where the file has not been built
// (tools/mapdata/build-data.sh builds it).

#include "mapdata/MapDatabase.h"
#include "tests/support/MapDataSources.h"
#include "tests/support/RealData.h"

#include <QFileInfo>
#include <QTest>

using namespace Qt::StringLiterals;

// The expected places and their order hold for the data the file was built from, so they may have
// to change when that data does. The cases share one database and only query it.
class TMapDataRealTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Has to come before the database is opened, because this is what skips the cases where
        // the file is missing.
        RAVELIN_REQUIRE_REAL_DATA_FILE(FFileName);
        FDatabase = std::make_unique<TMapDatabase>(FFileName);
    }

    void FirstFound_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("firstAddress");
        // An address runs locality, area, country. Here the locality and the area have the same
        // name, hence the repetition.
        QTest::newRow("St Petersburg")
            << u"Санкт-Петербург"_s << u"Санкт-Петербург, Санкт-Петербург, Россия"_s;
        QTest::newRow("Moscow") << u"Москва"_s << u"Москва, Москва, Россия"_s;
        QTest::newRow("Moscow in capitals with ё-free spelling")
            << u"МОСКВА"_s << u"Москва, Москва, Россия"_s;
        QTest::newRow("Latin name")
            << u"Saint Petersburg"_s << u"Санкт-Петербург, Санкт-Петербург, Россия"_s;
        QTest::newRow("with the country") << u"Москва, Россия"_s << u"Москва, Москва, Россия"_s;
    }
    void FirstFound()
    {
        QFETCH(QString, query);
        QFETCH(QString, firstAddress);
        const std::vector<TFoundPlace> found = FDatabase->FindPlaces(query, true, 10);
        // Calling front() on an empty vector is undefined, so an empty result has to end the case
        // here.
        QVERIFY(!found.empty());
        QCOMPARE(found.front().Address, firstAddress);
        QCOMPARE(found.front().CountryCode, u"RU"_s);
    }

    // A word in thousands of names ("san" is in 6,400, "a" in 2,200) is ranked over all
    // of them within the search's budget: the largest Russian place that begins with it
    // comes first, then the others by how well and how large.
    void CommonWordRankedOverAllItsPlaces_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("first");
        QTest::newRow("san") << u"san"_s
                             << QStringList { u"Санкт-Петербург, Санкт-Петербург, Россия"_s,
                                    u"Казань, Республика Татарстан, Россия"_s,
                                    u"San, Ségou, Мали"_s, u"Сана, Amanat Alasimah, Йемен"_s };
        // Repeating the word must not multiply the work beyond the budget that the test checks.
        QTest::newRow("a, twelve times")
            << u"a a a a a a a a a a a a"_s
            << QStringList { u"Астрахань, Астраханская область, Россия"_s,
                   u"Армавир, Краснодарский край, Россия"_s };
    }
    void CommonWordRankedOverAllItsPlaces()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, first);
        TSearchWork work;
        QStringList places;
        // Streets are left out, so fewer than ten places may remain. If there are fewer than
        // expected, mid() returns a shorter list and the comparison fails without reading past the
        // end.
        for (const TFoundPlace &place : FDatabase->FindPlaces(query, true, 10, &work))
            if (place.Thoroughfare.isEmpty())
                places += place.Address;
        QCOMPARE(places.mid(0, first.size()), first);
        // Strictly below the budget, since a search that used it up may have stopped before
        // ranking all the places.
        QVERIFY2(work.Steps < SearchBudgetSteps, qPrintable(QString::number(work.Steps)));
    }

    // The settlement bears only the name, so the word for "street" in the query must not keep it
    // from being found.
    void StreetWordsFindTheSettlement()
    {
        const std::vector<TFoundPlace> found = FDatabase->FindPlaces(u"улица Ленина"_s, true, 10);
        QVERIFY(found.size() >= 2);
        const auto lenina = std::find_if(found.begin(), found.begin() + 3, [](const auto &p) {
            return p.Locality == u"Ленина"_s && p.AdministrativeArea == u"Краснодарский край"_s;
        });
        QVERIFY2(lenina != found.begin() + 3, qPrintable(found.front().Address));
        QCOMPARE(lenina->Address, u"Ленина, Краснодарский край, Россия"_s);
    }

    void ReverseAtTheInitialPointNamesStPetersburgFirst()
    {
        const std::vector<TFoundPlace> found = FDatabase->PlacesAt(59.944265, 30.319948);
        // The list runs from the city at the front to the country at the back; at least one more
        // place is expected, but which one is left open.
        QVERIFY(found.size() >= 3);
        QCOMPARE(found.front().Address, u"Санкт-Петербург, Санкт-Петербург, Россия"_s);
        QCOMPARE(found.front().Locality, u"Санкт-Петербург"_s);
        QCOMPARE(found.back().Address, u"Россия"_s);
    }

    // Latitude 40 south, longitude 120 west lies in the South Pacific. A point that no place
    // covers gives an empty list, not an exception.
    void OpenOceanHasNothing() { QVERIFY(FDatabase->PlacesAt(-40, -120).empty()); }

    void GulfOfFinlandIsWaterAndTheCityLand()
    {
        // The box takes longitude before latitude: 29.0 to 30.7 east, 59.7 to 60.2 north. The
        // three points tested below lie inside it.
        const TGeoBox box { 29.0, 59.7, 30.7, 60.2 };
        const std::vector<TGeoShape> land = FDatabase->Shapes(TMapLayer::Land, box, 10);
        QVERIFY(land.size() > 1); // cut into pieces, not the whole of Eurasia
        // Land comes in pieces, so a point is on land when any one of them covers it. The lambda
        // takes latitude first but Covers takes longitude first; both are doubles, so the compiler
        // wouldn't notice a swap.
        const auto isLand = [&](double lat, double lon) {
            return std::any_of(land.begin(), land.end(),
                [&](const TGeoShape &shape) { return Covers(shape, lon, lat); });
        };
        QVERIFY(isLand(59.944265, 30.319948));
        QVERIFY(!isLand(60.08, 29.4)); // the Gulf of Finland off Kronstadt
        QVERIFY(!isLand(59.92, 30.0)); // the Neva Bay

        const std::vector<TMapLabel> labels = FDatabase->Labels(box, 10);
        QVERIFY(!labels.empty());
        QCOMPARE(labels.front().Name, u"Санкт-Петербург"_s);
    }

private:
    // The path is compiled in. RAVELIN_MAP_DATA_FILE must expand to a string literal, as
    // QStringLiteral accepts nothing else.
    const QString FFileName = QStringLiteral(RAVELIN_MAP_DATA_FILE);
    // Null until initTestCase has opened the file, and still null when the run is skipped.
    std::unique_ptr<TMapDatabase> FDatabase;
};

QTEST_GUILESS_MAIN(TMapDataRealTest)
#include "test_mapdata_real.moc"
