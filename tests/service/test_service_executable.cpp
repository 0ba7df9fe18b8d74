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
    void initTestCase();
    void ServesUntilTerminated();
    void RefusesBadOptions_data();
    void RefusesBadOptions();

private:
    QString FDataFile;
};

void TServiceExecutableTest::initTestCase()
{
    FDataFile = qEnvironmentVariable("RAVELIN_MAP_DATA", u"" RAVELIN_MAP_DATA_FILE ""_s);
    if (!QFile::exists(FDataFile))
        QSKIP(qPrintable(
            u"no map data file at "_s + FDataFile + u" (build it with the data script)"_s));
}

void TServiceExecutableTest::ServesUntilTerminated()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString keys = WriteTestFile(
        directory.filePath(u"keys"_s), "# accepted keys\n  first-key  \n\nsecond\n");

    QProcess service;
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
    for (const char *key : { "first-key", "second", "third" }) {
        const auto map = client.Get(
            (std::string("/staticmap?center=59.9,30.3&zoom=5&size=64x64&key=") + key).c_str());
        QVERIFY(map);
        QCOMPARE(map->status, 200);
    }
    const auto refused = client.Get("/staticmap?center=59.9,30.3&zoom=5&size=64x64&key=%23");
    QVERIFY(refused);
    QCOMPARE(refused->status, 403);
    const auto answer = client.Get("/maps/geo?ll=59.944265,30.319948&output=xml&key=second&gl=ru");
    QVERIFY(answer);
    QVERIFY(answer->body.find("<code>200</code>") != std::string::npos);

    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    QVERIFY(service.waitForFinished(30000));
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), 0);

    const QByteArray log = service.readAllStandardError();
    QCOMPARE(log.count("\"GET /"), 6);
    QVERIFY(log.contains("key=***"));
    for (const char *key : { "first-key", "second", "third" })
        QVERIFY2(!log.contains(key), key);
}

void TServiceExecutableTest::RefusesBadOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("unknown option")
        << QStringList { u"--port"_s, u"1"_s } << 2 << "unknown option --port"_ba;
    QTest::newRow("listen without port")
        << QStringList { u"--listen"_s, u"127.0.0.1"_s } << 2 << "--listen wants HOST:PORT"_ba;
    QTest::newRow("port out of range") << QStringList { u"--listen"_s, u"127.0.0.1:65536"_s } << 2
                                       << "--listen wants HOST:PORT"_ba;
    QTest::newRow("value missing") << QStringList { u"--key"_s } << 2 << "--key needs a value"_ba;
    QTest::newRow("keys file missing") << QStringList { u"--keys"_s, u"/nonexistent/keys"_s } << 2
                                       << "cannot read the keys file"_ba;
    QTest::newRow("data file missing") << QStringList { u"--listen"_s, u"127.0.0.1:0"_s,
        u"--data"_s, u"/nonexistent/map.sqlite"_s }
                                       << 1 << "/nonexistent/map.sqlite"_ba;
}

void TServiceExecutableTest::RefusesBadOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, message);

    QProcess service;
    service.start(u"" RAVELIN_MAPD_EXECUTABLE ""_s, arguments);
    QVERIFY(service.waitForFinished(30000));
    QCOMPARE(service.exitCode(), exitCode);
    QVERIFY(service.readAllStandardOutput().isEmpty());
    const QByteArray errors = service.readAllStandardError();
    QVERIFY2(errors.contains(message), errors.constData());
}

QTEST_GUILESS_MAIN(TServiceExecutableTest)
#include "test_service_executable.moc"
