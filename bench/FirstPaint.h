#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <valgrind/callgrind.h>

// The process's peak resident memory so far, in KiB; -1 where the system does not say.
inline long long PeakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Reports the first paint of the watched widget, the moment the window is on screen
// with its content, and then ends the event loop. The report goes to the descriptor
// that RAVELIN_BENCH_REPORT_FD names: the monotonic clock in nanoseconds, read in the
// paint event, and the peak resident memory so far in KiB.
class TQuitAfterFirstPaint : public QObject
{
public:
    explicit TQuitAfterFirstPaint(QObject *widget) { widget->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !FPainted) {
            FPainted = true;
            // Under callgrind, what ran from the process's start to here is a dump of its
            // own (the file ending in .1); elsewhere this does nothing.
            CALLGRIND_DUMP_STATS_AT("first paint");
            Report(std::chrono::steady_clock::now());
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static void Report(std::chrono::steady_clock::time_point paint)
    {
        const int fd = qEnvironmentVariableIntValue("RAVELIN_BENCH_REPORT_FD");
        if (fd <= 2)
            return;
        char report[64];
        const long long nanoseconds
            = std::chrono::duration_cast<std::chrono::nanoseconds>(paint.time_since_epoch())
                  .count();
        const int length
            = std::snprintf(report, sizeof report, "%lld %lld\n", nanoseconds, PeakResidentKiB());
        if (write(fd, report, static_cast<size_t>(length)) != length)
            std::abort();
    }

    bool FPainted = false;
};
