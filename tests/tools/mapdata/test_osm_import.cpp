// The OpenStreetMap import over the hand-made extracts in tests/data/osm, next to the
// tiny world of MapDataSources.h, read back through the service's data file.

#include "common/RavelinError.h"
#include "mapdata/MapDatabase.h"
#include "mapdata/Sqlite.h"
#include "tests/support/MapDataSources.h"
#include "tests/support/TestData.h"
#include "tests/tools/mapdata/BuilderRun.h"
#include "tools/mapdata/MapDataBuilder.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString StreetsExtract = QStringLiteral(RAVELIN_TEST_DATA "/osm/streets.osm");

// A file that cannot be read gives empty bytes, so comparing two files also needs a check that one
// has content.
QByteArray ReadAll(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The rows of a one-column query, in its order.
QStringList Column(const QString &fileName, const char *sql)
{
    // Reads the tables directly on a connection of its own, past TMapDatabase, to check stored
    // columns such as the number key that the look-ups do not return.
    TSqliteConnection db(fileName, SQLITE_OPEN_READONLY);
    TSqliteStatement query(db.Handle(), sql);
    QStringList rows;
    while (query.Step())
        rows += query.Text(0);
    return rows;
}

// A box of 0.2 degrees around the point 5, 5, where the tests look for their streets.
const TGeoBox Everywhere { 4.9, 4.9, 5.1, 5.1 };

QString LeninaAddress()
{
    return u"Ленина, Краснодарский край, Россия"_s;
}

} // namespace

// The build with the extract runs once and the tests read the shared result. The build tests
// further down write to other files.
class TOsmImportTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(FDir.isValid());
        QVERIFY(WriteMapSources(Sources(), MapSourceFiles()));
        BuildMapData(Sources(), DataFile(), { StreetsExtract });
        FDatabase = std::make_unique<TMapDatabase>(DataFile());
    }

    void MultipolygonKeepsItsHole()
    {
        // The small box leaves the rest of the extract out, and the filter then keeps water alone,
        // so that the count of one is about this multipolygon.
        const auto features = FDatabase->StreetFeatures({ 5.009, 5.009, 5.015, 5.015 }, 18);
        std::vector<TStreetFeature> water;
        std::copy_if(features.begin(), features.end(), std::back_inserter(water),
            [](const TStreetFeature &f) { return f.Kind == TStreetKind::Water; });
        QCOMPARE(water.size(), std::size_t(1));
        const std::vector<TGeoRing> &rings = water.front().Shape.Rings;
        // The outer ring comes first. Both rings repeat their first point at the end, so five
        // points make four corners.
        QCOMPARE(rings.size(), std::size_t(2));
        // The outer ring is the two ways joined, the inner one the island.
        QCOMPARE(rings[0].size(), std::size_t(5));
        QCOMPARE(rings[1].size(), std::size_t(5));
        for (const TGeoPoint &p : rings[1])
            QVERIFY(p.Lat > 5.0105 && p.Lat < 5.0135 && p.Lon > 5.0105 && p.Lon < 5.0135);
    }

    void LinesByKindNameAndFlags()
    {
        struct TSeen
        {
            TStreetKind Kind;
            QString Name;
            bool Bridge;
        };
        // Copies out the fields under test for one zoom, leaving out areas such as buildings and
        // water.
        const auto seen = [&](int zoom) {
            std::vector<TSeen> lines;
            for (const TStreetFeature &f : FDatabase->StreetFeatures(Everywhere, zoom))
                if (!IsStreetArea(f.Kind))
                    lines.push_back({ f.Kind, f.Name, f.Bridge });
            return lines;
        };
        // name:ru before name; a street without a name is kept, drawn from its zoom on.
        const std::vector<TSeen> near = seen(18);
        // The indexes below rely on the order of the result: the street, then the service road,
        // then the primary road. The same box gives two lines at zoom 12, where the service road
        // is gone, and none at zoom 10.
        QCOMPARE(near.size(), std::size_t(3));
        QCOMPARE(near[0].Kind, TStreetKind::Street);
        QCOMPARE(near[0].Name, u"улица Ленина"_s);
        QCOMPARE(near[1].Kind, TStreetKind::Service);
        QCOMPARE(near[1].Name, QString());
        QCOMPARE(near[2].Kind, TStreetKind::Primary);
        QCOMPARE(near[2].Name, u"Seebrücke"_s);
        QVERIFY(near[2].Bridge && !near[0].Bridge);
        const std::vector<TSeen> far = seen(12);
        QCOMPARE(far.size(), std::size_t(2));
        QVERIFY(std::none_of(
            far.begin(), far.end(), [](const TSeen &s) { return s.Kind == TStreetKind::Service; }));
        QVERIFY(seen(10).empty());
    }

    void BuildingAreaWithItsAddress()
    {
        // Buildings begin at zoom 14: the same box has to give fewer features at 13.
        const auto features = FDatabase->StreetFeatures({ 4.9999, 4.9999, 5.0011, 5.0011 }, 14);
        QVERIFY(std::any_of(features.begin(), features.end(),
            [](const TStreetFeature &f) { return f.Kind == TStreetKind::Building; }));
        QVERIFY(FDatabase->StreetFeatures({ 4.9999, 4.9999, 5.0011, 5.0011 }, 13).size()
            < features.size());

        const auto numbers = FDatabase->HouseNumbers({ 4.9999, 4.9999, 5.0011, 5.0011 }, 10);
        QCOMPARE(numbers.size(), std::size_t(1));
        const THouseNumber &house = numbers.front();
        QCOMPARE(house.Number, u"7"_s);
        // Inside the L, not in its notch (where the centre of its corners lies).
        QVERIFY(house.Lat > 5.0 && house.Lat < 5.001 && house.Lon > 5.0 && house.Lon < 5.001);
        // The notch is where both coordinates are 5.0002 or more, so one smaller coordinate puts
        // the point in an arm of the L. For example 5.0001, 5.0006 passes, while 5.0005, 5.0005
        // would fail.
        QVERIFY(house.Lat < 5.0002 || house.Lon < 5.0002);
    }

    // The key of a house number is folded for matching: 12 A is stored as written, with 12a beside
    // it. In SQL, joining with NULL gives NULL, so the empty last field shows that a missing
    // postcode is kept as empty text.
    void AddressesAndStreets()
    {
        // The locality is the gazetteer's place, named by addr:city or nearest, in the
        // Russian of the city's own node; addr:place stands in for the street.
        QCOMPARE(Column(DataFile(),
                     "SELECT street || '|' || number || '|' || number_key || '|' || locality"
                     " || '|' || postcode FROM addresses ORDER BY id"),
            QStringList(
                { u"Lenin Street|12 A|12a|Альфа-Град|123456"_s, u"Gartenkolonie|3|3|Альфа-Град|"_s,
                    u"Fasanenstraße|17|17|Альфа-Град|"_s, u"Lenin Street|7|7|Альфа-Град|"_s }));
        // Named roads only, each once.
        QCOMPARE(Column(DataFile(), "SELECT name FROM streets ORDER BY name"),
            QStringList({ u"Seebrücke"_s, u"улица Ленина"_s }));
        // The city has the Russian name from the extract, while the suburb, which has none, keeps
        // the name it was given.
        QCOMPARE(Column(DataFile(), "SELECT kind || ' ' || name FROM osm_places"),
            QStringList({ u"suburb Nordviertel"_s, u"city Альфа-Град"_s }));
    }

    void Search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("addresses"); // the first ones found, in order
        const QString lenin7 = u"Lenin Street, 7, Альфа-Град, Альфаградская область, Россия"_s;
        const QString lenin12 = u"Lenin Street, 12 A, Альфа-Град, Альфаградская область, Россия"_s;
        const QString fasanen17 = u"Fasanenstraße, 17, Альфа-Град, Альфаградская область, Россия"_s;
        const QString leninStreet = u"улица Ленина, Альфа-Град, Альфаградская область, Россия"_s;
        QTest::newRow("street, number, locality")
            << u"Lenin Street 7, Alpha City"_s << QStringList { lenin7 };
        QTest::newRow("any order and case")
            << u"alpha city LENIN 7 street"_s << QStringList { lenin7 };
        // The extract spells the city Альфа-Град and the gazetteer Альфаград. Either name has to
        // lead to the house, and the answer shows the extract's spelling.
        QTest::newRow("locality in Russian")
            << u"Альфаград, Lenin Street 7"_s << QStringList { lenin7 };
        // The typed 12a matches the stored 12 A through the folded key, and the answer still shows
        // the number as written on the map.
        QTest::newRow("number with a letter, typed apart or not")
            << u"Lenin Street 12a"_s << QStringList { lenin12 };
        // The abbreviation, the spelling with ss and the ß of the map must all meet in one form,
        // or the same street would be found by one of them and missed by another.
        QTest::newRow("German abbreviation") << u"Fasanenstr. 17"_s << QStringList { fasanen17 };
        QTest::newRow("German spelt out") << u"fasanenstrasse 17"_s << QStringList { fasanen17 };
        // The street comes before the settlement of the same name.
        QTest::newRow("Russian abbreviation, name:ru")
            << u"ул. Ленина"_s << QStringList { leninStreet, LeninaAddress() };
        // The ё is folded to е, so the misspelt name still finds the street.
        QTest::newRow("Russian type word spelt out, ё")
            << u"улица Лёнина"_s << QStringList { leninStreet };
        QTest::newRow("street without its diacritics")
            << u"Seebrucke"_s
            << QStringList { u"Seebrücke, Альфа-Град, Альфаградская область, Россия"_s };
        // Streets and houses carry the city in their addresses, so they could match as well. With
        // nothing but the locality typed, the city has to come first.
        QTest::newRow("locality alone is not a street")
            << u"Alpha City"_s << QStringList { u"Альфа-Град, Альфаградская область, Россия"_s };
    }
    void Search()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, addresses);
        QStringList found;
        for (const TFoundPlace &place : FDatabase->FindPlaces(query, true, 10))
            found += place.Address;
        // Compares the head of the list only, so weaker matches may follow. A list that is too
        // short still fails, because mid then returns fewer entries than expected.
        QCOMPARE(found.mid(0, addresses.size()), addresses);
    }

    void HouseAnswerParts()
    {
        // The number is typed as on the map. The answer keeps street and number in separate fields
        // besides joining them in the address.
        const auto found = FDatabase->FindPlaces(u"Lenin Street 12 A"_s, true, 10);
        QVERIFY(!found.empty());
        const TFoundPlace &house = found.front();
        QCOMPARE(house.Thoroughfare, u"Lenin Street"_s);
        QCOMPARE(house.Premise, u"12 A"_s);
        QCOMPARE(house.Locality, u"Альфа-Град"_s);
        QCOMPARE(house.CountryCode, u"RU"_s);
        QCOMPARE(house.Lat, 5.002);
        QCOMPARE(house.Lon, 5.004);
        QVERIFY(house.Box.South < house.Lat && house.Box.North > house.Lat);
    }

    // Together the rows pin down the reach of the search: a house 16 m away is named and one 70 m
    // away is not, while a street still counts at 133 m. The lists give the first entries; the
    // more general ones that follow are not compared.
    void ReverseFromHouseToCountry_data()
    {
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("lon");
        QTest::addColumn<QStringList>("first");
        const QString city = u"Альфа-Град, Альфаградская область, Россия"_s;
        const QString street = u"улица Ленина, Альфа-Град, Альфаградская область, Россия"_s;
        // 16 m from house 7 (inside its building), 133 m from the street.
        QTest::newRow("house")
            << 5.0002 << 5.0001
            << QStringList { u"Lenin Street, 7, Альфа-Град, Альфаградская область, Россия"_s,
                   street, city };
        // 110 m north of the street, 70 m from the nearest house.
        QTest::newRow("street") << 4.9980 << 5.0010 << QStringList { street, city };
        // Farther than 150 m from any road.
        QTest::newRow("place") << 5.0090 << 5.0000 << QStringList { city };
    }
    void ReverseFromHouseToCountry()
    {
        QFETCH(double, lat);
        QFETCH(double, lon);
        QFETCH(QStringList, first);
        QStringList found;
        for (const TFoundPlace &place : FDatabase->PlacesAt(lat, lon))
            found += place.Address;
        QCOMPARE(found.mid(0, first.size()), first);
    }

    // The extract must not bring in anything that varies between runs, such as an order of streets
    // or addresses that differs from one import to the next.
    void ImportingTwiceGivesTheSameBytes()
    {
        const QString second = FDir.filePath(u"second.sqlite"_s);
        BuildMapData(Sources(), second, { StreetsExtract });
        const QByteArray first = ReadAll(DataFile());
        QVERIFY(!first.isEmpty());
        QVERIFY(first == ReadAll(second));
    }

    // The messages begin with the extract's file name, since several extracts can be given in one
    // run. A missing file and an unknown format are told apart from damaged content.
    void BrokenExtractStopsTheBuild_data()
    {
        QTest::addColumn<QString>("extract");
        QTest::addColumn<QString>("message");
        QTest::newRow("XML cut off") << u"osm/truncated.osm"_s << u"truncated.osm: "_s;
        QTest::newRow("bzip2 cut off") << u"osm/truncated.osm.bz2"_s << u"truncated.osm.bz2: "_s;
        QTest::newRow("not PBF") << u"osm/garbage.osm.pbf"_s << u"garbage.osm.pbf: "_s;
        QTest::newRow("unknown format")
            << u"osm/points.csv"_s << u"points.csv: not a known format"_s;
        QTest::newRow("missing") << u"osm/none.osm"_s << u"none.osm: no such file"_s;
    }
    void BrokenExtractStopsTheBuild()
    {
        QFETCH(QString, extract);
        QFETCH(QString, message);
        // A data file from before stays as it was.
        const QString output = FDir.filePath(u"broken.sqlite"_s);
        // Stands for the result of an earlier successful build, at the very path this run is told
        // to write.
        WriteTestFile(output, "the file from before");

        // A good extract is passed along with the broken one: one bad input has to stop the whole
        // build, not just be skipped.
        const TBuilderRun run
            = RunBuilder({ u"--sources"_s, Sources(), u"--output"_s, output, u"--osm"_s,
                StreetsExtract, u"--osm"_s, QStringLiteral(RAVELIN_TEST_DATA "/") + extract });
        QVERIFY(run.Finished);
        QCOMPARE(run.Status, QProcess::NormalExit);
        QCOMPARE(run.ExitCode, 1);
        QVERIFY2(run.Error.contains(u"OpenStreetMap extract "_s) && run.Error.contains(message),
            qPrintable(run.Error));
        // Comparing the content, not just the existence, shows that the output was neither
        // truncated nor replaced.
        QCOMPARE(ReadAll(output), QByteArray("the file from before"));
        QVERIFY(!QFile::exists(output + u".part"_s));
    }

private:
    QString Sources() const { return FDir.filePath(u"sources"_s); }
    QString DataFile() const { return FDir.filePath(u"map.sqlite"_s); }

    // Members are destroyed in reverse order, so the database closes its file before the folder is
    // deleted.
    QTemporaryDir FDir;
    std::unique_ptr<TMapDatabase> FDatabase;
};

QTEST_GUILESS_MAIN(TOsmImportTest)
#include "test_osm_import.moc"
