/*
 * Checks where the service looks for its data file and what it prints when no place has one. A
 * table-driven test lays files and folders out under a temporary folder, takes the candidate paths
 * from DataFileCandidates and compares the winner picked by FirstReadableFile. A second test runs
 * a copy of the real executable and looks for the same paths in its error line and its help text.
 * Both work in one shared temporary folder, so what an earlier row left there has to be cleared
 * before the next.
 */
#include "service/DataFileSearch.h"
#include "tests/support/TestData.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

// Where ravelin-mapd finds its data file without --data: the order of the places, and
// the one-line error that names them all when none has the file.
class TDataFileSearchTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void TakesTheFirstPlaceThatHasTheFile_data();
    void TakesTheFirstPlaceThatHasTheFile();
    void NamesEveryPlaceWhenNoneHasTheFile();

private:
    QString Path(const QString &place) const;

    QTemporaryDir FRoot;
    // Set by initTestCase. The folder itself is not created, because the first test needs its path
    // alone.
    QString FExecutableFolder;
};

// The places of one layout under the temporary folder: the user's data folder by
// XDG_DATA_HOME or by HOME, an installed prefix whose bin/ holds the executable, and the
// .cache/ folders of the three folders above bin/.
QString TDataFileSearchTest::Path(const QString &place) const
{
    // The middle one of the three .cache/ folders, tree/build/.cache, has no key here, so no row
    // can put a file there. A name outside this table gives no usable path.
    static const QHash<QString, QString> Places {
        { u"xdg"_s, u"xdg/ravelin"_s },
        { u"home"_s, u"home/.local/share/ravelin"_s },
        { u"share"_s, u"tree/build/prefix/share/ravelin"_s },
        { u"cache1"_s, u"tree/build/prefix/.cache"_s },
        { u"cache3"_s, u"tree/.cache"_s },
    };
    return FRoot.filePath(Places.value(place) + u"/ravelin-map.sqlite"_s);
}

void TDataFileSearchTest::initTestCase()
{
    QVERIFY(FRoot.isValid());
    FExecutableFolder = FRoot.filePath(u"tree/build/prefix/bin"_s);
}

void TDataFileSearchTest::TakesTheFirstPlaceThatHasTheFile_data()
{
    QTest::addColumn<bool>("xdgSet");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("folders"); // a folder in place of the file
    QTest::addColumn<QString>("expected");

    const QStringList all { u"xdg"_s, u"home"_s, u"share"_s, u"cache1"_s, u"cache3"_s };
    QTest::newRow("XDG_DATA_HOME first") << true << all << QStringList() << u"xdg"_s;
    // A file lies under HOME, yet the expected place is share: once XDG_DATA_HOME is set, HOME is
    // not looked at.
    QTest::newRow("XDG_DATA_HOME replaces HOME")
        << true << QStringList { u"home"_s, u"share"_s } << QStringList() << u"share"_s;
    QTest::newRow("HOME when XDG_DATA_HOME is empty") << false << all << QStringList() << u"home"_s;
    QTest::newRow("installed before the build tree")
        << true << QStringList { u"share"_s, u"cache1"_s, u"cache3"_s } << QStringList()
        << u"share"_s;
    QTest::newRow("nearest build tree folder")
        << true << QStringList { u"cache1"_s, u"cache3"_s } << QStringList() << u"cache1"_s;
    QTest::newRow("source tree three folders up")
        << true << QStringList { u"cache3"_s } << QStringList() << u"cache3"_s;
    // Folders bearing the data file's name sit in two earlier places and must be passed over.
    QTest::newRow("a folder is no file") << true << QStringList { u"cache3"_s }
                                         << QStringList { u"xdg"_s, u"share"_s } << u"cache3"_s;
    // An empty expected value stands for no file found.
    QTest::newRow("none") << true << QStringList() << QStringList { u"share"_s } << QString();
}

void TDataFileSearchTest::TakesTheFirstPlaceThatHasTheFile()
{
    QFETCH(bool, xdgSet);
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    QFETCH(QString, expected);

    // Rows share one folder, so whatever the last row left at each path, file or folder, goes
    // first. The parent folders are then made again for the files to come.
    for (const QString &place : { u"xdg"_s, u"home"_s, u"share"_s, u"cache1"_s, u"cache3"_s }) {
        QFile::remove(Path(place));
        QDir(Path(place)).removeRecursively();
        QVERIFY(QDir().mkpath(QFileInfo(Path(place)).path()));
    }
    for (const QString &place : files)
        WriteTestFile(Path(place), "data");
    for (const QString &place : folders)
        QVERIFY(QDir().mkpath(Path(place)));

    // Starts out empty, so the HOME of the machine running the test has no say.
    QProcessEnvironment environment;
    environment.insert(u"HOME"_s, FRoot.filePath(u"home"_s));
    // For rows without it the variable is present but empty, which must count as not set.
    environment.insert(u"XDG_DATA_HOME"_s, xdgSet ? FRoot.filePath(u"xdg"_s) : QString());
    const QStringList candidates = DataFileCandidates(environment, FExecutableFolder);

    QCOMPARE(candidates.size(), 5);
    QCOMPARE(candidates[0], Path(xdgSet ? u"xdg"_s : u"home"_s));
    // The middle path is spelled out because Path has no key for it.
    QCOMPARE(candidates.mid(1),
        (QStringList { Path(u"share"_s), Path(u"cache1"_s),
            FRoot.filePath(u"tree/build/.cache/ravelin-map.sqlite"_s), Path(u"cache3"_s) }));
    QCOMPARE(FirstReadableFile(candidates), expected.isEmpty() ? QString() : Path(expected));
}

// A copy of the executable far from any data file, with the user's data folder empty.
void TDataFileSearchTest::NamesEveryPlaceWhenNoneHasTheFile()
{
    const QString folder = FRoot.filePath(u"lone/bin"_s);
    QVERIFY(QDir().mkpath(folder));
    const QString executable = folder + u"/ravelin-mapd"_s;
    // QFile::copy does not overwrite, so an old copy has to go first.
    QFile::remove(executable);
    QVERIFY(QFile::copy(u"" RAVELIN_MAPD_EXECUTABLE ""_s, executable));

    // Unlike the first test, this one starts a process, which gets the real environment with one
    // variable replaced.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_DATA_HOME"_s, FRoot.filePath(u"lone/data"_s));
    const QStringList candidates = DataFileCandidates(environment, folder);
    // A precondition: a data file in one of these places would let the service start, and the wait
    // below would run out.
    QVERIFY(FirstReadableFile(candidates).isEmpty());

    QProcess service;
    service.setProcessEnvironment(environment);
    service.start(executable, { u"--listen"_s, u"127.0.0.1:0"_s });
    QVERIFY(service.waitForFinished(30000));
    QCOMPARE(service.exitCode(), 1);
    QVERIFY(service.readAllStandardOutput().isEmpty());
    // Other output on the error stream is ignored; exactly one line may carry the program's
    // prefix.
    const QStringList lines = QString::fromUtf8(service.readAllStandardError())
                                  .split(u'\n', Qt::SkipEmptyParts)
                                  .filter(u"ravelin-mapd:"_s);
    QCOMPARE(lines.size(), 1);
    for (const QString &candidate : candidates)
        QVERIFY2(lines[0].contains(candidate), qPrintable(lines[0]));

    // The environment set above still applies to this second run, so the help must list the same
    // paths.
    service.start(executable, { u"--help"_s });
    QVERIFY(service.waitForFinished(30000));
    QCOMPARE(service.exitCode(), 0);
    const QString help = QString::fromUtf8(service.readAllStandardOutput());
    for (const QString &candidate : candidates)
        QVERIFY2(help.contains(candidate), qPrintable(help));
}

QTEST_GUILESS_MAIN(TDataFileSearchTest)
#include "test_data_file_search.moc"
