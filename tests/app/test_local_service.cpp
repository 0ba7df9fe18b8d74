#include "app/LocalService.h"
#include "common/RavelinError.h"
#include "net/ServiceSettings.h"
#include "tests/support/RealData.h"
#include "tests/support/TestData.h"
#include "tests/support/TestServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString ServiceProgram = u"" RAVELIN_MAPD_EXECUTABLE ""_s;

// Whether the process ends within the time given; it need not be a child of ours.
bool EndsWithin(qint64 processId, std::chrono::milliseconds timeout)
{
    // A process descriptor can be waited on without being the parent, which waitpid does not
    // allow. ESRCH means the process is already gone and counts as ended; another error counts as
    // not ended.
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, processId, 0));
    if (descriptor < 0)
        return errno == ESRCH;
    pollfd poller { descriptor, POLLIN, 0 };
    // The descriptor turns readable when the process ends. A timeout of 0 only asks for the
    // present state; a result of 0 (time-out) or -1 (error) reads as still running.
    const int ready = ::poll(&poller, 1, static_cast<int>(timeout.count()));
    ::close(descriptor);
    return ready == 1;
}

} // namespace

// The map service the program starts for itself: when it starts one, that it is stopped
// with the program whichever way the program ends, and that a service that fails to
// come up is a clear failure without a hang. Needs the real data file, which
// ravelin-mapd finds in the build tree.
class TLocalServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void StartsOnlyWhenNothingIsConfiguredOrAnswers_data();
    void StartsOnlyWhenNothingIsConfiguredOrAnswers();
    void EndsWithTheProgram_data();
    void EndsWithTheProgram();
    void FailsClearlyWhenTheServiceDoesNotComeUp_data();
    void FailsClearlyWhenTheServiceDoesNotComeUp();
    void LogsTheFailureAndKeepsTheDefaultAddress();
    void ProgramSaysSoWhenItsServiceFails();

private:
    QTemporaryDir FDir;
};

void TLocalServiceTest::initTestCase()
{
    ClearProxyEnvironment();
    QVERIFY(FDir.isValid());
    QProcess check;
    // Port 0 lets the system choose a free port, so a service already running on this machine does
    // not get in the way.
    check.start(ServiceProgram, { u"--listen"_s, u"127.0.0.1:0"_s });
    QVERIFY(check.waitForStarted());
    // The first output is the sign that the service came up. Without it, waiting for the process
    // to end first lets the message below carry all it wrote to its error output.
    if (!check.waitForReadyRead(30000)) {
        check.waitForFinished();
        RAVELIN_MISSING_REAL_DATA(u"ravelin-mapd finds no map data file (build it with "
                                  "tools/mapdata/build-data.sh): "_s
            + QString::fromLocal8Bit(check.readAllStandardError()));
    }
    check.terminate();
    QVERIFY(check.waitForFinished());
}

void TLocalServiceTest::init()
{
    // A started service writes its address into the global settings. Without this reset the next
    // row would begin with the address of a service that has since been stopped.
    UseServiceSettings(TServiceSettings {});
}

void TLocalServiceTest::StartsOnlyWhenNothingIsConfiguredOrAnswers_data()
{
    QTest::addColumn<QString>("environmentUrl");
    QTest::addColumn<QByteArray>("settingsFile");
    QTest::addColumn<QByteArray>("health"); // the answer at the default address; null: none
    QTest::addColumn<bool>("started");

    QTest::newRow("nothing answers") << QString() << QByteArray() << QByteArray() << true;
    QTest::newRow("something else answers")
        << QString() << QByteArray() << "<html>not found</html>"_ba << true;
    QTest::newRow("settings without an address")
        << QString() << "[service]\nstaticMapKey = k\n"_ba << QByteArray() << true;
    QTest::newRow("a service answers") << QString() << QByteArray() << "ok"_ba << false;
    // In this row and the next nothing answers at the default address, which alone would start a
    // service; a configured address must be enough to prevent that.
    QTest::newRow("address in the environment")
        << u"http://127.0.0.1:9"_s << QByteArray() << QByteArray() << false;
    QTest::newRow("address in the settings file")
        << QString() << "[service]\nurl = http://127.0.0.1:9\n"_ba << QByteArray() << false;
}

void TLocalServiceTest::StartsOnlyWhenNothingIsConfiguredOrAnswers()
{
    QFETCH(QString, environmentUrl);
    QFETCH(QByteArray, settingsFile);
    QFETCH(QByteArray, health);
    QFETCH(bool, started);

    // Made even for the rows where nothing is to answer: the address is read first, then the
    // server is destroyed, which leaves a loopback address that was just given up.
    auto server = std::make_unique<TTestServer>();
    server->SetReply("/health", Reply(health));
    const QString defaultUrl = server->BaseUrl();
    if (health.isNull())
        server.reset();

    // Starts empty, not from the system's environment, so that a RAVELIN_SERVICE_URL in the shell
    // running the tests has no effect.
    QProcessEnvironment environment;
    if (!environmentUrl.isEmpty())
        environment.insert(u"RAVELIN_SERVICE_URL"_s, environmentUrl);
    const QString settingsPath = FDir.filePath(u"ravelin.conf"_s);
    // The folder is shared by the rows, so a settings file of an earlier row would otherwise still
    // be read.
    QFile::remove(settingsPath);
    if (!settingsFile.isEmpty())
        WriteTestFile(settingsPath, settingsFile);

    // Kept outside the block because it is needed after the service object is destroyed. The check
    // after the block waits 0 ms, so the destructor must return only once the process has ended.
    qint64 processId = 0;
    {
        const auto service
            = StartServiceWhenNeeded(environment, settingsPath, defaultUrl, ServiceProgram, 30s);
        QCOMPARE(service != nullptr, started);
        if (!service) {
            QCOMPARE(ServiceSettings().ServiceUrl, TServiceSettings().ServiceUrl);
            return;
        }
        processId = service->ProcessId();
        QVERIFY(service->Url().startsWith(u"http://127.0.0.1:"_s));
        QVERIFY(service->Url() != defaultUrl);
        QCOMPARE(ServiceSettings().ServiceUrl, service->Url());
        QVERIFY(ServiceAnswers(service->Url()));
    }
    QVERIFY(EndsWithin(processId, 0ms));
}

void TLocalServiceTest::EndsWithTheProgram_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("program ends") << false;
    QTest::newRow("program killed") << true;
}

void TLocalServiceTest::EndsWithTheProgram()
{
    QFETCH(bool, killed);

    QProcess program;
    // The parent program's standard output carries the service's process id as its first line; its
    // error output goes straight to the test's own.
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(u"" RAVELIN_LOCAL_SERVICE_PARENT ""_s, { ServiceProgram });
    QVERIFY(program.waitForReadyRead(60000));
    bool ok = false;
    const qint64 servicePid = program.readLine().trimmed().toLongLong(&ok);
    QVERIFY(ok && servicePid > 0);
    // Proves that the service runs before the program ends; otherwise the last check would also
    // pass for a service that had died by itself.
    QVERIFY(!EndsWithin(servicePid, 0ms));

    // SIGKILL cannot be caught, so no destructor of the program runs and the service has to end
    // without its help. Closing the program's standard input is the orderly way to make it end.
    if (killed)
        ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
    else
        program.closeWriteChannel();
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), killed ? QProcess::CrashExit : QProcess::NormalExit);
    QVERIFY2(EndsWithin(servicePid, 30s), "ravelin-mapd outlived the program");
}

void TLocalServiceTest::FailsClearlyWhenTheServiceDoesNotComeUp_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("message");

    QTest::newRow("no data file") << ServiceProgram
                                  << QStringList { u"--data"_s, u"/nonexistent/map.sqlite"_s }
                                  << QStringList { u"ravelin-mapd ended with code 1"_s,
                                         u"/nonexistent/map.sqlite"_s };
    // Nothing writes this file: the ravelin-mapd of the last test lies in the subfolder bin.
    QTest::newRow("no such program") << FDir.filePath(u"ravelin-mapd"_s) << QStringList()
                                     << QStringList { u"ravelin-mapd did not start"_s };
    // With exec the shell itself becomes the sleeping process, so ending it leaves no child
    // behind. The 500 ms in the expected message is the time-out given in the test body; the two
    // must change together.
    QTest::newRow("prints nothing") << u"/bin/sh"_s << QStringList { u"-c"_s, u"exec sleep 60"_s }
                                    << QStringList { u"sh printed no port within 500 ms"_s };
    QTest::newRow("prints something else")
        << u"/bin/sh"_s << QStringList { u"-c"_s, u"echo ready; exec sleep 60"_s }
        << QStringList { u"sh printed no port but \"ready\""_s };
    // $$ is the shell's own process id, so the shell ends by a signal instead of an exit code, and
    // its error output must end up in the message.
    QTest::newRow("crashes") << u"/bin/sh"_s
                             << QStringList { u"-c"_s, u"echo dying >&2; kill -SEGV $$"_s }
                             << QStringList { u"sh crashed before it listened: dying"_s };
}

void TLocalServiceTest::FailsClearlyWhenTheServiceDoesNotComeUp()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, message);

    QElapsedTimer elapsed;
    elapsed.start();
    try {
        // The constructor does the waiting and throws on failure, so reaching the next line is
        // itself the failure.
        const TLocalService service(program, arguments, 500ms);
        QFAIL("a service that did not come up counted as started");
    } catch (const ERavelinError &error) {
        for (const QString &part : message)
            QVERIFY2(error.Message().contains(part), qPrintable(error.Message()));
    }
    // Bounded by the time-out, not by the 60 s the stand-ins would sleep.
    QVERIFY(elapsed.elapsed() < 30000);
}

void TLocalServiceTest::LogsTheFailureAndKeepsTheDefaultAddress()
{
    const TTestServer server;
    const QString defaultUrl = server.BaseUrl(); // answers 200 with no body: no service
    const QString program
        = WriteTestFile(FDir.filePath(u"failing-service"_s), "#!/bin/sh\necho gone >&2\nexit 3\n");
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
    // Must be registered before the call that logs. The test also fails if the message never
    // comes. The address is escaped because its dots would otherwise match any character.
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(u"^no map service answers at "_s + QRegularExpression::escape(defaultUrl)
            + u", and the local one failed: failing-service ended with code 3 before it "
              "listened: gone$"_s));
    const auto service = StartServiceWhenNeeded(
        QProcessEnvironment(), FDir.filePath(u"none.conf"_s), defaultUrl, program, 30s);
    QVERIFY(!service);
    QCOMPARE(ServiceSettings().ServiceUrl, TServiceSettings().ServiceUrl);
}

// The program as installed, with a ravelin-mapd beside it that fails: the window still
// opens, within the wait's bound, and the log gives the service's reason and the window's
// failure message.
void TLocalServiceTest::ProgramSaysSoWhenItsServiceFails()
{
    if (ServiceAnswers(TServiceSettings().ServiceUrl))
        QSKIP("a map service answers at the default address, so the program starts none");
    const QString folder = FDir.filePath(u"bin"_s);
    QVERIFY(QDir().mkpath(folder));
    const QString program = folder + u"/ravelin"_s;
    // QFile::copy does not overwrite an existing file.
    QFile::remove(program);
    QVERIFY(QFile::copy(u"" RAVELIN_EXECUTABLE ""_s, program));
    const QString service = WriteTestFile(
        folder + u"/ravelin-mapd"_s, "#!/bin/sh\necho 'no data here' >&2\nexit 1\n");
    QVERIFY(QFile::setPermissions(service, QFile::ReadOwner | QFile::ExeOwner));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"RAVELIN_SERVICE_URL"_s);
    // Points the program at a settings folder inside the temporary one, so a configured address of
    // the user running the tests does not keep the service from being started.
    environment.insert(u"XDG_CONFIG_HOME"_s, FDir.filePath(u"config"_s));
    environment.insert(u"QT_LOGGING_RULES"_s, u"ravelin.startup.info=true"_s);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, QStringList());
    QVERIFY(process.waitForStarted());
    QByteArray log;
    const QDeadlineTimer deadline(60s);
    // Ends when the window is shown, the time is up or the program has ended. A single wait lasts
    // at least 1 ms and otherwise no longer than the time left, so a silent program cannot hold
    // the loop past 60 s.
    while (!log.contains("ravelin.startup: window shown") && !deadline.hasExpired()
        && process.state() == QProcess::Running) {
        process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        log += process.readAll();
    }
    // The program would go on running with its window open. What it wrote up to the kill is still
    // read afterwards, because the failure message need not come before the line that ended the
    // loop.
    process.kill();
    process.waitForFinished();
    log += process.readAll();

    QVERIFY2(log.contains("ravelin.startup: window shown"), log.constData());
    QVERIFY2(log.contains("the local one failed: ravelin-mapd ended with code 1 before it "
                          "listened: no data here"),
        log.constData());
    QVERIFY2(log.contains("ravelin.window: Сервис недоступен"), log.constData());
}

QTEST_GUILESS_MAIN(TLocalServiceTest)
#include "test_local_service.moc"
