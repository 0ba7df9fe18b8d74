#include "service/AccessLog.h"

#include <QSemaphore>
#include <QtTest>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class TAccessLogTest : public QObject
{
    Q_OBJECT

private slots:
    void EveryLineWrittenInOrder();
    void LinesGoOutWhileTheLogRuns();
    void FullQueueWaitsAndLosesNothing();
};

// Lines from several threads at once, the log destroyed right after the last: each
// thread's lines all come out, in its order, none twice.
void TAccessLogTest::EveryLineWrittenInOrder()
{
    constexpr int Threads = 4;
    constexpr int LinesEach = 5000;
    std::vector<std::string> written;
    {
        TAccessLog log([&written](const std::string &line) { written.push_back(line); });
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t)
            threads.emplace_back([&log, t] {
                for (int i = 0; i < LinesEach; ++i)
                    log.Add(std::to_string(t) + ' ' + std::to_string(i));
            });
        for (std::thread &thread : threads)
            thread.join();
    }
    QCOMPARE(written.size(), std::size_t(Threads * LinesEach));
    std::vector<int> next(Threads, 0);
    for (const std::string &line : written) {
        const int t = std::stoi(line.substr(0, line.find(' ')));
        const int i = std::stoi(line.substr(line.find(' ') + 1));
        QCOMPARE(i, next[t]);
        ++next[t];
    }
}

// A lone line is written without waiting for more lines or for the end.
void TAccessLogTest::LinesGoOutWhileTheLogRuns()
{
    QSemaphore written;
    std::string last;
    TAccessLog log([&](const std::string &line) {
        last = line;
        written.release();
    });
    log.Add("first");
    QVERIFY(written.tryAcquire(1, 10000));
    QCOMPARE(last, std::string("first"));
    log.Add("second");
    QVERIFY(written.tryAcquire(1, 10000));
    QCOMPARE(last, std::string("second"));
}

// A writer that is stuck (a log reader that takes nothing) while more lines come than
// the queue holds: once it goes on, every line comes out and no Add is left waiting.
void TAccessLogTest::FullQueueWaitsAndLosesNothing()
{
    QSemaphore started;
    QSemaphore gate;
    std::atomic<std::size_t> written = 0;
    {
        TAccessLog log([&](const std::string &) {
            if (written++ == 0) {
                started.release();
                gate.acquire();
            }
        });
        log.Add("stuck");
        QVERIFY(started.tryAcquire(1, 10000));
        QSemaphore full;
        std::thread producer([&] {
            for (std::size_t i = 0; i < TAccessLog::MaxQueued; ++i)
                log.Add("line");
            full.release();
            // No room for these until the writer goes on.
            for (int i = 0; i < 10; ++i)
                log.Add("line");
        });
        QVERIFY(full.tryAcquire(1, 30000));
        gate.release();
        producer.join();
    }
    QCOMPARE(written.load(), TAccessLog::MaxQueued + 11);
}

QTEST_GUILESS_MAIN(TAccessLogTest)
#include "test_access_log.moc"
