// The search's rank function against FTS5's own bm25 on a small index of the shape the
// address search uses.

#include "mapdata/SearchRank.h"
#include "mapdata/Sqlite.h"

#include <QTest>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Rows of various lengths, so that the length normalisation matters.
void FillIndex(TSqliteConnection &db)
{
    db.Execute("CREATE VIRTUAL TABLE names USING fts5(street, number, context, content='',"
               " tokenize='unicode61 remove_diacritics 2', prefix='3')");
    TSqliteStatement insert(
        db.Handle(), "INSERT INTO names(rowid, street, number, context) VALUES(?1, ?2, ?3, ?4)");
    const char *const rows[][3] = {
        { "lenin str", "12a", "alpha city , 123456" },
        { "lenin", "7", "alpha city" },
        { "garten", "3", "beta , betadorf , 99999 , more words of a long context" },
        { "lenin str", "7", "betadorf" },
        { "ring", "12 3", "alpha city , alpha" },
        { "friedrich engels ring", "53", "alpha city" },
        { "alpha", "7", "lenin lenin" },
    };
    std::int64_t id = 0;
    for (const auto &row : rows) {
        insert.Bind(1, ++id).Bind(2, QString::fromUtf8(row[0])).Bind(3, QString::fromUtf8(row[1]));
        insert.Bind(4, QString::fromUtf8(row[2]));
        insert.Run();
    }
}

std::int64_t RowsMatching(TSqliteConnection &db, const QString &match)
{
    TSqliteStatement count(db.Handle(), "SELECT count(*) FROM names WHERE names MATCH ?1");
    count.Bind(1, match);
    return count.Step() ? count.Int(0) : -1;
}

struct TScores
{
    std::vector<double> Bm25;
    std::vector<double> Rank;
};

TScores Scores(TSqliteConnection &db, const QString &match, std::vector<std::int64_t> *hits)
{
    TSqliteStatement query(db.Handle(),
        "SELECT bm25(names), search_rank(names, ?2) FROM names WHERE names MATCH ?1"
        " ORDER BY rowid");
    query.Bind(1, match);
    if (hits)
        query.BindPointer(2, hits, PhraseHitsType);
    TScores scores;
    while (query.Step()) {
        scores.Bm25.push_back(query.Double(0));
        scores.Rank.push_back(query.Double(1));
    }
    return scores;
}

} // namespace

class TSearchRankTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        AddSearchFunctions(FDb.Handle());
        FillIndex(FDb);
    }

    // Each phrase of the match on its own, in the order of the match.
    void SameScoresAsBm25_data()
    {
        QTest::addColumn<QString>("match");
        QTest::addColumn<QStringList>("phrases");
        QTest::newRow("house: words in street or context, one in the street, the number")
            << u"{street context} : (\"lenin\" AND \"alpha\") AND street : (\"lenin\" OR"
               " \"alpha\") AND number : \"7\""_s
            << QStringList { u"{street context} : \"lenin\""_s, u"{street context} : \"alpha\""_s,
                   u"street : \"lenin\""_s, u"street : \"alpha\""_s, u"number : \"7\""_s };
        QTest::newRow("prefixes") << u"\"len\"* AND \"alp\"*"_s
                                  << QStringList { u"\"len\"*"_s, u"\"alp\"*"_s };
        QTest::newRow("a number of two words, or a word")
            << u"number : \"12 3\" OR \"ring\""_s
            << QStringList { u"number : \"12 3\""_s, u"\"ring\""_s };
        QTest::newRow("a word twice in a row") << u"{street context} : \"lenin\""_s
                                               << QStringList { u"{street context} : \"lenin\""_s };
    }
    void SameScoresAsBm25()
    {
        QFETCH(QString, match);
        QFETCH(QStringList, phrases);
        std::vector<std::int64_t> hits;
        for (const QString &phrase : phrases)
            hits.push_back(RowsMatching(FDb, phrase));
        // Told the counts, not told them (it counts them itself), told some of them,
        // told counts of another match (a count for each phrase or none is used).
        std::vector<std::int64_t> some = hits;
        some.front() = UnknownHits;
        std::vector<std::int64_t> others = hits;
        others.push_back(1);
        for (std::vector<std::int64_t> *given :
            { &hits, &some, &others, static_cast<std::vector<std::int64_t> *>(nullptr) }) {
            const TScores scores = Scores(FDb, match, given);
            QVERIFY(!scores.Bm25.empty());
            QCOMPARE(scores.Rank.size(), scores.Bm25.size());
            for (std::size_t i = 0; i < scores.Bm25.size(); ++i)
                QVERIFY2(scores.Rank[i] == scores.Bm25[i],
                    qPrintable(u"%1 against %2"_s.arg(scores.Rank[i], 0, 'g', 17)
                                   .arg(scores.Bm25[i], 0, 'g', 17)));
        }
    }

    // The counts given are the ones it ranks by: a word said to be in every row weighs
    // next to nothing, so the rows of the other word come first; by its true count the
    // shortest row of either comes first.
    void RanksByTheCountsGiven()
    {
        const auto order = [&](std::vector<std::int64_t> *hits) {
            TSqliteStatement query(FDb.Handle(),
                "SELECT rowid FROM names WHERE names MATCH '\"betadorf\" OR \"ring\"'"
                " ORDER BY search_rank(names, ?1), rowid");
            if (hits)
                query.BindPointer(1, hits, PhraseHitsType);
            QList<std::int64_t> rows;
            while (query.Step())
                rows += query.Int(0);
            return rows;
        };
        std::vector<std::int64_t> everywhere { 7, 2 };
        QCOMPARE(order(nullptr), QList<std::int64_t>({ 4, 5, 6, 3 }));
        QCOMPARE(order(&everywhere), QList<std::int64_t>({ 5, 6, 4, 3 }));
    }

private:
    TSqliteConnection FDb { u":memory:"_s, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE };
};

QTEST_GUILESS_MAIN(TSearchRankTest)
#include "test_search_rank.moc"
