#include "mapdata/Sqlite.h"
#include "tests/support/RealData.h"
#include "tests/support/TestData.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <httplib.h>

#include <csignal>

using namespace Qt::StringLiterals;

// ravelin-mapd as scripts run it: options, the printed port, keys from a file, the
// access log on stderr and a clean stop on SIGTERM. Needs the real data file.
class TServiceExecutableTest : public QObject
{
    Q_OBJECT

private slots:
    // The data file is found once, before the tests, and its path is kept in FDataFile for those
    // that start the program on it.
    void initTestCase();
    void ServesUntilTerminated();
    void RefusesBadOptions_data();
    void RefusesBadOptions();
    void SecondServiceOnThePortRefuses();
    void CheckSaysWhetherTheFileIsGood_data();
    void CheckSaysWhetherTheFileIsGood();

private:
    QString FDataFile;
};

namespace {

// The service started with --listen on 127.0.0.1:0, once it has said its port; -1 when
// it did not.
int StartService(QProcess &service, const QString &dataFile)
{
    // The path macro stands between two literals, so the compiler joins all three into one QString
    // literal; it must expand to a plain string literal.
    service.start(u"" RAVELIN_MAPD_EXECUTABLE ""_s,
        { u"--listen"_s, u"127.0.0.1:0"_s, u"--data"_s, dataFile });
    // Reading from a QProcess takes standard output by default, so this waits for the port line
    // and not for the log. It also gives up when the program ends without printing.
    if (!service.waitForStarted() || !service.waitForReadyRead(30000))
        return -1;
    const QByteArray line = service.readLine().trimmed();
    if (!line.startsWith("listening on 127.0.0.1:"))
        return -1;
    return line.mid(line.lastIndexOf(':') + 1).toInt();
}

} // namespace

void TServiceExecutableTest::initTestCase()
{
    // The environment variable takes precedence over the path that was set at build time.
    FDataFile = qEnvironmentVariable("RAVELIN_MAP_DATA", u"" RAVELIN_MAP_DATA_FILE ""_s);
    RAVELIN_REQUIRE_REAL_DATA_FILE(FDataFile);
}

void TServiceExecutableTest::ServesUntilTerminated()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    // The file mixes a comment line, a key with spaces around it, an empty line and a plain key.
    // The requests below send "first-key" without the spaces, so the reader has to trim its lines.
    const QString keys = WriteTestFile(
        directory.filePath(u"keys"_s), "# accepted keys\n  first-key  \n\nsecond\n");

    QProcess service;
    // Keys are given both ways, by file and by option, and the two sources have to add up.
    service.start(u"" RAVELIN_MAPD_EXECUTABLE ""_s,
        { u"--listen"_s, u"127.0.0.1:0"_s, u"--data"_s, FDataFile, u"--keys"_s, keys, u"--key"_s,
            u"third"_s });
    QVERIFY(service.waitForStarted());
    QVERIFY(service.waitForReadyRead(30000));
    const QByteArray line = service.readLine().trimmed();
    QVERIFY2(line.startsWith("listening on 127.0.0.1:"), line.constData());
    const int port = line.mid(line.lastIndexOf(':') + 1).toInt();
    QVERIFY(port > 0);

    httplib::Client client("127.0.0.1", port);
    const auto health = client.Get("/health");
    QVERIFY(health);
    QCOMPARE(health->body, std::string("ok"));
    // The first two keys come from the file and the third from the command line.
    for (const char *key : { "first-key", "second", "third" }) {
        const auto map = client.Get(
            (std::string("/staticmap?center=59.9,30.3&zoom=5&size=64x64&key=") + key).c_str());
        QVERIFY(map);
        QCOMPARE(map->status, 200);
    }
    // %23 is an encoded "#". The bare comment sign must not pass as a key.
    const auto refused = client.Get("/staticmap?center=59.9,30.3&zoom=5&size=64x64&key=%23");
    QVERIFY(refused);
    QCOMPARE(refused->status, 403);
    const auto answer = client.Get("/maps/geo?ll=59.944265,30.319948&output=xml&key=second&gl=ru");
    QVERIFY(answer);
    QVERIFY(answer->body.find("<code>200</code>") != std::string::npos);

    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    // Waiting for the end also means that everything the program wrote to standard error can be
    // read below.
    QVERIFY(service.waitForFinished(30000));
    // A process that SIGTERM kills outright is reported as CrashExit, so a normal exit shows that
    // the program handled the signal.
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), 0);

    const QByteArray log = service.readAllStandardError();
    // One line for each request above: the health check, three maps with good keys, the refused
    // map and the geocoder query make 6.
    QCOMPARE(log.count("\"GET /"), 6);
    QVERIFY(log.contains("key=***"));
    // The whole of standard error is searched, so none of these words may turn up in another
    // message either.
    for (const char *key : { "first-key", "second", "third" })
        QVERIFY2(!log.contains(key), key);
}

// Each row gives a whole command line. Mistakes in the options end with 2, while a missing data
// file, named by options that are themselves good, ends with 1.
void TServiceExecutableTest::RefusesBadOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("unknown option")
        << QStringList { u"--port"_s, u"1"_s } << 2 << "unknown option --port"_ba;
    QTest::newRow("listen without port")
        << QStringList { u"--listen"_s, u"127.0.0.1"_s } << 2 << "--listen wants HOST:PORT"_ba;
    // 65535 is the highest TCP port, so this is the first number beyond the range.
    QTest::newRow("port out of range") << QStringList { u"--listen"_s, u"127.0.0.1:65536"_s } << 2
                                       << "--listen wants HOST:PORT"_ba;
    QTest::newRow("value missing") << QStringList { u"--key"_s } << 2 << "--key needs a value"_ba;
    QTest::newRow("keys file missing") << QStringList { u"--keys"_s, u"/nonexistent/keys"_s } << 2
                                       << "cannot read the keys file"_ba;
    // The address is valid here, so that the data file is the only thing left to refuse.
    QTest::newRow("data file missing")
        << QStringList { u"--listen"_s, u"127.0.0.1:0"_s, u"--data"_s,
               u"/nonexistent/map.sqlite"_s }
        << 1
        << "The map data file /nonexistent/map.sqlite does not exist; build it again with "
           "ravelin-mapdata"_ba;
    QTest::newRow("threads out of range")
        << QStringList { u"--threads"_s, u"0"_s } << 2 << "--threads wants a number"_ba;
}

void TServiceExecutableTest::RefusesBadOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, message);

    QProcess service;
    service.start(u"" RAVELIN_MAPD_EXECUTABLE ""_s, arguments);
    // The program has to end by itself: nothing here stops it.
    QVERIFY(service.waitForFinished(30000));
    QCOMPARE(service.exitCode(), exitCode);
    // Standard output is where scripts look for the port, so a refused start must leave it empty.
    QVERIFY(service.readAllStandardOutput().isEmpty());
    const QByteArray errors = service.readAllStandardError();
    QVERIFY2(errors.contains(message), errors.constData());
}

void TServiceExecutableTest::SecondServiceOnThePortRefuses()
{
    // When a check fails and the test returns early, the destructor of QProcess kills the program,
    // so no service is left running.
    QProcess first;
    // The system picks the port for the first service, and the second is then told to use that
    // same number.
    const int port = StartService(first, FDataFile);
    QVERIFY(port > 0);

    QProcess second;
    const QString listen = u"127.0.0.1:%1"_s.arg(port);
    second.start(
        u"" RAVELIN_MAPD_EXECUTABLE ""_s, { u"--listen"_s, listen, u"--data"_s, FDataFile });
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitCode(), 1);
    const QByteArray errors = second.readAllStandardError();
    QVERIFY2(errors.contains(QByteArray(
                 "ravelin-mapd: cannot listen on " + listen.toUtf8() + ": address in use")),
        errors.constData());

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    // The refused start must not have disturbed the first service, which still stops cleanly.
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitCode(), 0);
}

void TServiceExecutableTest::CheckSaysWhetherTheFileIsGood_data()
{
    // The words in this column choose a branch in the test; "none" matches no branch and leaves
    // the copy as it is.
    QTest::addColumn<QString>("damage"); // what is done to a copy of the data file
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("intact") << u"none"_s << 0 << "is good."_ba;
    QTest::newRow("a page overwritten") << u"page"_s << 1 << "is damaged ("_ba;
    QTest::newRow("cut short") << u"truncate"_s << 1 << "build it again with ravelin-mapdata"_ba;
    QTest::newRow("not SQLite") << u"text"_s << 1
                                << "cannot be read (SQLite: file is not a database)"_ba;
    QTest::newRow("another format") << u"format"_s << 1 << "is of another format (version 0;"_ba;
}

void TServiceExecutableTest::CheckSaysWhetherTheFileIsGood()
{
    QFETCH(QString, damage);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, message);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString copy = directory.filePath(u"map.sqlite"_s);
    if (damage == u"text"_s) {
        // The text lacks the header that an SQLite file begins with, so SQLite itself refuses it.
        WriteTestFile(copy, QByteArray(8192, 'x'));
    } else if (damage == u"format"_s) {
        // An SQLite file of someone else's: a table, no format version.
        TSqliteConnection(copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
            .Execute("CREATE TABLE notes(text TEXT)");
    } else {
        QVERIFY(QFile::copy(FDataFile, copy));
        // The file object lives only in this block. Its destructor flushes and closes the copy
        // before the program opens it.
        QFile file(copy);
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (damage == u"page"_s) {
            // The middle of the file, rounded down to a multiple of 4096, so that the write covers
            // one block instead of parts of two. In a file of 1000000 bytes half is 500000, and
            // 500000 / 4096 * 4096 gives 499712.
            QVERIFY(file.seek(file.size() / 2 / 4096 * 4096));
            file.write(QByteArray(4096, '\xff'));
        } else if (damage == u"truncate"_s) {
            QVERIFY(file.resize(file.size() / 2));
        }
    }

    QProcess check;
    check.start(u"" RAVELIN_MAPD_EXECUTABLE ""_s, { u"--check"_s, u"--data"_s, copy });
    QVERIFY(check.waitForFinished(60000));
    // Both outputs are joined, so the test does not depend on which of them carries the verdict.
    const QByteArray said = check.readAllStandardOutput() + check.readAllStandardError();
    QVERIFY2(said.contains(message), said.constData());
    QVERIFY2(said.contains(copy.toUtf8()), said.constData());
    QCOMPARE(check.exitCode(), exitCode);

    if (exitCode != 0) {
        // The service does not start on such a file either, or starts and then fails the
        // requests that meet the damage.
        QProcess service;
        const int port = StartService(service, copy);
        if (port > 0) {
            ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
            QVERIFY(service.waitForFinished(30000));
        } else {
            // waitForFinished returns false for a process that has already ended, and StartService
            // may have waited long enough for that, so the state is asked first.
            QVERIFY(service.state() == QProcess::NotRunning || service.waitForFinished(30000));
            QCOMPARE(service.exitCode(), 1);
            QVERIFY(service.readAllStandardError().contains("build it again with ravelin-mapdata"));
        }
    }
}

// The service runs in a process of its own, so this one needs only a core application, without a
// GUI.
QTEST_GUILESS_MAIN(TServiceExecutableTest)
#include "test_service_executable.moc"
