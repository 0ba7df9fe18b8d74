/*
 * Finds, starts and stops a ravelin-mapd child process and points the program's requests at it.
 * StartServiceWhenNeeded first looks for a configured address or a service that already answers,
 * and otherwise constructs a TLocalService. That constructor blocks until the child has printed
 * its port on standard output, from which the URL is made. The child's standard error takes
 * another path, through PassOnErrorOutput, which forwards it and keeps a line for failure
 * messages.
 */
#include "app/LocalService.h"

#include "app/Settings.h"
#include "common/RavelinError.h"
#include "net/DownloadLimits.h"
#include "net/ServiceSettings.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>

#include <csignal>
#include <iostream>
#include <sys/prctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(LocalServiceLog, "ravelin.service")

constexpr char ListeningPrefix[] = "listening on 127.0.0.1:";

} // namespace

TLocalService::TLocalService(
    const QString &program, const QStringList &arguments, std::chrono::milliseconds timeout)
{
    // Taken before the fork, so that the child can compare it with the parent it finds later.
    const pid_t parent = ::getpid();
    // Linux ties this death signal to the thread that created the child, so the constructing
    // thread has to live as long as the service is needed.
    FProcess.setChildProcessModifier([parent] {
        // Runs in the child between fork and exec: only async-signal-safe calls here.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before the request was in place.
        if (::getppid() != parent)
            ::_exit(1);
    });
    FProcess.setProgram(program);
    // Port 0 lets the system pick a free port, which is why the real one has to be read from the
    // child's output.
    FProcess.setArguments(arguments + QStringList { u"--listen"_s, u"127.0.0.1:0"_s });
    FProcess.setStandardInputFile(QProcess::nullDevice());
    // The service's access log and errors go on to the program's standard error, as the
    // service writes them; the last line is kept for a failure message.
    QObject::connect(
        &FProcess, &QProcess::readyReadStandardError, &FProcess, [this] { PassOnErrorOutput(); });

    // Builds the exception for the callers to throw. The child is stopped first and its remaining
    // error output read after that, so that its last words can get into the message, as in
    // "ravelin-mapd ended with code 1 before it listened: " and the kept line.
    const auto failure = [&](const QString &what) {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
        PassOnErrorOutput();
        QString message = QFileInfo(program).fileName() + u' ' + what;
        if (!FErrorLine.isEmpty())
            message += u": "_s + QString::fromLocal8Bit(FErrorLine);
        return ERavelinError(message);
    };

    FProcess.start();
    if (!FProcess.waitForStarted(static_cast<int>(timeout.count())))
        throw failure(u"did not start ("_s + FProcess.errorString() + u')');

    // The clock starts once the process runs, so starting and listening may each take up to the
    // timeout.
    const QDeadlineTimer deadline(timeout);
    // A complete line is looked for before the process state, so output that has already arrived
    // counts before an exit does.
    while (!FProcess.canReadLine()) {
        if (FProcess.state() != QProcess::Running)
            throw failure(FProcess.exitStatus() == QProcess::CrashExit
                    ? u"crashed before it listened"_s
                    : u"ended with code %1 before it listened"_s.arg(FProcess.exitCode()));
        if (deadline.hasExpired())
            throw failure(u"printed no port within %1 ms"_s.arg(timeout.count()));
        // The wait is at least 1 ms, as a negative time would mean waiting without end. It also
        // returns when the child ends, and the next round then reports that.
        FProcess.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
    const QByteArray line = FProcess.readLine().trimmed();
    bool ok = false;
    const int port
        = line.startsWith(ListeningPrefix) ? line.mid(sizeof ListeningPrefix - 1).toInt(&ok) : 0;
    if (!ok || port <= 0 || port > 65535)
        throw failure(u"printed no port but \""_s + QString::fromLocal8Bit(line.left(200)) + u'"');
    FUrl = u"http://127.0.0.1:%1"_s.arg(port);
}

TLocalService::~TLocalService()
{
    if (FProcess.state() == QProcess::NotRunning)
        return;
    // SIGTERM gives the service five seconds to end by itself before it is killed, so destruction
    // can block for up to ten seconds.
    FProcess.terminate();
    if (!FProcess.waitForFinished(5000)) {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
    PassOnErrorOutput();
}

void TLocalService::PassOnErrorOutput()
{
    const QByteArray output = FProcess.readAllStandardError();
    if (output.isEmpty())
        return;
    std::cerr.write(output.constData(), output.size());
    std::cerr.flush();
    // Splitting an empty array still gives one empty element, so constLast() is valid for output
    // of blanks alone; such output leaves the earlier FErrorLine in place. From "a\nb\n" the line
    // kept is "b".
    const QList<QByteArray> lines = output.trimmed().split('\n');
    if (!lines.constLast().trimmed().isEmpty())
        FErrorLine = lines.constLast().trimmed().left(500);
}

QString LocalServiceProgram(const QString &programFolder)
{
    const QDir folder(programFolder);
    // The order matters: a copy beside the program wins over the one in the neighbouring service
    // folder.
    for (const QString &candidate : { u"ravelin-mapd"_s, u"../service/ravelin-mapd"_s }) {
        const QFileInfo info(folder.filePath(candidate));
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return QString();
}

bool ServiceAnswers(const QString &baseUrl)
{
    // Loopback answers at once or not at all; anything slower is no service to use.
    TDownloadLimits limits;
    limits.ConnectTimeout = std::chrono::milliseconds(1000);
    limits.StallTime = std::chrono::seconds(2);
    limits.TotalTimeout = std::chrono::milliseconds(2000);
    limits.MaxRedirects = 0;
    limits.MaxBodySize = 1024;
    TMemoryStream stream;
    // The body is compared only after a successful download; trimming lets "ok\n" pass.
    return DownloadUrl(baseUrl + u"/health"_s, stream, limits) && stream.Bytes().trimmed() == "ok";
}

std::unique_ptr<TLocalService> StartServiceWhenNeeded(const QProcessEnvironment &environment,
    const QString &settingsFile, const QString &defaultUrl, const QString &serviceProgram,
    std::chrono::milliseconds timeout)
{
    // A configured address ends the test at once, without a request to defaultUrl.
    if (ServiceUrlConfigured(environment, settingsFile) || ServiceAnswers(defaultUrl))
        return nullptr;
    if (serviceProgram.isEmpty()) {
        qCWarning(LocalServiceLog,
            "no map service answers at %s, and no ravelin-mapd lies "
            "beside the program to start one",
            qPrintable(defaultUrl));
        return nullptr;
    }
    QElapsedTimer wait;
    wait.start();
    try {
        auto service = std::make_unique<TLocalService>(serviceProgram, QStringList(), timeout);
        // Starts from the current settings and replaces the address alone, so the other values
        // stay as they were. The caller has to keep the returned object while requests are made:
        // destroying it stops the service, but the settings still name its address.
        TServiceSettings settings = ServiceSettings();
        settings.ServiceUrl = service->Url();
        UseServiceSettings(settings);
        qCInfo(LocalServiceLog,
            "started %s (process %lld) at %s in %lld ms, as nothing answers at %s",
            qPrintable(serviceProgram), service->ProcessId(), qPrintable(service->Url()),
            wait.elapsed(), qPrintable(defaultUrl));
        return service;
    } catch (const ERavelinError &error) {
        // The failed constructor has already stopped its child, and UseServiceSettings was not
        // reached, so the settings are unchanged. Exceptions of other types pass on to the caller.
        qCWarning(LocalServiceLog, "no map service answers at %s, and the local one failed: %s",
            qPrintable(defaultUrl), qPrintable(error.Message()));
        return nullptr;
    }
}
