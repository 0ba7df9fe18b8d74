#include "mapdata/MapDatabase.h"
#include "mapdata/Sqlite.h"
#include "service/MapService.h"
#include "tests/support/RealData.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

// The service over a copy of the real data file that is damaged while it runs: the
// requests that meet the damage get 500 with a logged reason, and nothing else breaks.
class TServiceDamageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void CorruptPageCostsOnlyItsRequests();
    void CorruptPlacePageCostsOnlyItsSearches();

private:
    QString FDataFile;
};

namespace {

constexpr qsizetype PageSize = 4096;

// A map over France, where the coarse land shape 149 lies, and one over South America.
const std::string France = "center=46,2&zoom=3&size=256x256";
const std::string Elsewhere = "center=-15,-55&zoom=3&size=256x256";

// The offset of the one page that holds these bytes; -1 when they are not found once.
qsizetype PageHolding(const QString &fileName, const QByteArray &bytes)
{
    QFile file(fileName);
    if (bytes.size() < 16 || !file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray content = file.readAll();
    const qsizetype at = content.indexOf(bytes);
    if (at < 0 || content.indexOf(bytes, at + 1) >= 0)
        return -1;
    return at / PageSize * PageSize;
}

// The first text or blob column of a query's first row.
QByteArray FirstValue(const QString &fileName, const char *sql, const QString &parameter)
{
    TSqliteConnection db(fileName, SQLITE_OPEN_READONLY);
    TSqliteStatement query(db.Handle(), sql);
    query.Bind(1, parameter);
    return query.Step() ? QByteArray(query.BlobData(0), query.BlobSize(0)) : QByteArray();
}

// The table page that holds a shape's row (and a few neighbours'): the first bytes of
// its packed points. Its points overflow to a page of their own, which SQLite reads
// without a check that garbage would fail.
qsizetype PageOfShape(const QString &fileName, int shapeId)
{
    const QByteArray points
        = FirstValue(fileName, "SELECT points FROM shapes WHERE id = ?1", QString::number(shapeId));
    return PageHolding(fileName, points.mid(8, 64));
}

// The page that holds the row of the most populous place of that Latin name: its names
// and country, as the row stores them side by side.
qsizetype PageOfPlace(const QString &fileName, const QString &latin)
{
    return PageHolding(fileName,
        FirstValue(fileName,
            "SELECT name || latin || name_key || latin_key || country FROM places"
            " WHERE latin = ?1 ORDER BY population DESC LIMIT 1",
            latin));
}

QByteArray ReplacePage(const QString &fileName, qsizetype offset, const QByteArray &page)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(offset))
        qFatal("cannot open %s to damage it", qPrintable(fileName));
    const QByteArray old = file.read(PageSize);
    file.seek(offset);
    file.write(page);
    return old;
}

} // namespace

void TServiceDamageTest::initTestCase()
{
    FDataFile = qEnvironmentVariable("RAVELIN_MAP_DATA", u"" RAVELIN_MAP_DATA_FILE ""_s);
    RAVELIN_REQUIRE_REAL_DATA_FILE(FDataFile);
}

void TServiceDamageTest::CorruptPageCostsOnlyItsRequests()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString copy = directory.filePath(u"map.sqlite"_s);
    QVERIFY(QFile::copy(FDataFile, copy));
    const qsizetype page = PageOfShape(copy, 149);
    QVERIFY2(page > 0, "shape 149 spans no page of its own in this data file");

    const TMapDatabase database(copy);
    const TMapService service(database, database, {}, nullptr, "digest");
    QCOMPARE(service.Answer({ "/maps/geo", "q=Paris&output=xml", {} }).Status, 200);

    // The shapes are read whole at the first map, so the damage costs every map while it
    // lasts, and nothing else.
    const QByteArray intact = ReplacePage(copy, page, QByteArray(PageSize, '\xff'));
    for (const std::string &view : { France, Elsewhere }) {
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(u"^500 for /staticmap: SQLite: database disk image is malformed"_s));
        const TServiceReply broken = service.Answer({ "/staticmap", view, {} });
        QCOMPARE(broken.Status, 500);
        QCOMPARE(broken.Body, std::string("internal error\n"));
        QVERIFY(broken.ETag.empty());
    }
    QCOMPARE(service.Answer({ "/maps/geo", "q=Paris&output=xml", {} }).Status, 200);

    // Once the file is whole again, so is every answer; once read, the shapes no longer
    // depend on the file.
    ReplacePage(copy, page, intact);
    QCOMPARE(service.Answer({ "/staticmap", France, {} }).Status, 200);
    ReplacePage(copy, page, QByteArray(PageSize, '\xff'));
    QCOMPARE(service.Answer({ "/staticmap", France, {} }).Status, 200);
    QCOMPARE(service.Answer({ "/staticmap", Elsewhere, {} }).Status, 200);
}

void TServiceDamageTest::CorruptPlacePageCostsOnlyItsSearches()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString copy = directory.filePath(u"map.sqlite"_s);
    QVERIFY(QFile::copy(FDataFile, copy));
    const qsizetype page = PageOfPlace(copy, u"Paris"_s);
    QVERIFY2(page > 0, "the row of Paris is not found once in this data file");

    const TMapDatabase database(copy);
    const TMapService service(database, database, {}, nullptr, "digest");
    const std::string paris = "q=Paris&output=xml";
    const std::string moscow = "q=%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0&output=xml";
    // Not Paris: its page would stay in the connection's cache.
    QCOMPARE(service.Answer({ "/maps/geo", moscow, {} }).Status, 200);

    const QByteArray intact = ReplacePage(copy, page, QByteArray(PageSize, '\xff'));
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(u"^500 for /maps/geo: SQLite: database disk image is malformed"_s));
    QCOMPARE(service.Answer({ "/maps/geo", paris, {} }).Status, 500);
    // The search statement that failed serves the next search, on the same connection
    // or a new one.
    QCOMPARE(service.Answer({ "/maps/geo", moscow, {} }).Status, 200);

    ReplacePage(copy, page, intact);
    QCOMPARE(service.Answer({ "/maps/geo", paris, {} }).Status, 200);
}

QTEST_MAIN(TServiceDamageTest)
#include "test_service_damage.moc"
