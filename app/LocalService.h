#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

// A ravelin-mapd that the program starts for itself on a free loopback port. It lives as
// long as this object, and no longer than the program: should the program be killed, the
// system sends the service SIGTERM as its parent dies.
class TLocalService
{
public:
    // Starts program with the arguments and "--listen 127.0.0.1:0", and waits for the
    // port it prints. Raises ERavelinError, with the service's own last word where it
    // said one, when the program cannot start, ends, or prints no port within timeout.
    TLocalService(
        const QString &program, const QStringList &arguments, std::chrono::milliseconds timeout);
    ~TLocalService();
    TLocalService(const TLocalService &) = delete;
    TLocalService &operator=(const TLocalService &) = delete;

    // "http://127.0.0.1:PORT".
    const QString &Url() const { return FUrl; }
    qint64 ProcessId() const { return FProcess.processId(); }

private:
    void PassOnErrorOutput();

    QProcess FProcess;
    QString FUrl;
    QByteArray FErrorLine; // the last line the service wrote to its standard error
};

// The ravelin-mapd installed beside the program, or the one of the build tree the
// program was built in; empty when there is neither.
QString LocalServiceProgram(const QString &programFolder);

// Whether a map service answers at baseUrl: its /health says "ok" within a second or two.
bool ServiceAnswers(const QString &baseUrl);

// The service this run needs: none when the settings name an address (it is used as it
// is) or when a service answers at defaultUrl; otherwise serviceProgram started and made
// the service that every request uses. A service that fails to come up is logged as a
// warning, and the requests go to defaultUrl as before.
std::unique_ptr<TLocalService> StartServiceWhenNeeded(const QProcessEnvironment &environment,
    const QString &settingsFile, const QString &defaultUrl, const QString &serviceProgram,
    std::chrono::milliseconds timeout);
