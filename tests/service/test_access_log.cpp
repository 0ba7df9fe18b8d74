#include "service/AccessLog.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace {

// The standard semaphore rather than QSemaphore: ThreadSanitizer sees its hand-over, and
// not that of Qt, which is not built with it.
using TSemaphore = std::counting_semaphore<>;

bool Acquired(TSemaphore &semaphore)
{
    return semaphore.try_acquire_for(std::chrono::seconds(30));
}

} // namespace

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
    TSemaphore written(0);
    std::string last;
    TAccessLog log([&](const std::string &line) {
        last = line;
        written.release();
    });
    log.Add("first");
    QVERIFY(Acquired(written));
    QCOMPARE(last, std::string("first"));
    log.Add("second");
    QVERIFY(Acquired(written));
    QCOMPARE(last, std::string("second"));
}

// A writer that is stuck (a log reader that takes nothing) while more lines come than
// the queue holds: once it goes on, every line comes out and no Add is left waiting.
void TAccessLogTest::FullQueueWaitsAndLosesNothing()
{
    TSemaphore started(0);
    TSemaphore gate(0);
    std::atomic<std::size_t> written = 0;
    {
        TAccessLog log([&](const std::string &) {
            if (written++ == 0) {
                started.release();
                gate.acquire();
            }
        });
        log.Add("stuck");
        QVERIFY(Acquired(started));
        TSemaphore full(0);
        std::thread producer([&] {
            for (std::size_t i = 0; i < TAccessLog::MaxQueued; ++i)
                log.Add("line");
            full.release();
            // No room for these until the writer goes on.
            for (int i = 0; i < 10; ++i)
                log.Add("line");
        });
        QVERIFY(Acquired(full));
        gate.release();
        producer.join();
    }
    QCOMPARE(written.load(), TAccessLog::MaxQueued + 11);
}

QTEST_GUILESS_MAIN(TAccessLogTest)
#include "test_access_log.moc"
