// Start-up of the program against a one-label Qt program, and against a one-label program
// that does the program's start-up work: each run starts all three as child processes,
// offscreen, and times them from the start of the process to its end right after the
// first paint of its window. The program's window fetches its map and its
// reverse-geocoding answer from a loopback server before it shows, as at a real start.
#include "tests/support/TestServer.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

struct TRun
{
    double Seconds = 0;
    double PeakMiB = 0;
};

// Runs the program to its end; its environment is ours plus the given entries.
TRun RunChild(const char *path, const std::vector<std::string> &extraEnvironment)
{
    std::vector<std::string> entries(extraEnvironment);
    for (char **entry = environ; *entry; ++entry)
        entries.emplace_back(*entry);
    std::vector<char *> environment;
    for (std::string &entry : entries)
        environment.push_back(entry.data());
    environment.push_back(nullptr);
    char *arguments[] = { const_cast<char *>(path), nullptr };

    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, path, nullptr, nullptr, arguments, environment.data()) != 0)
        std::abort();
    int status = 0;
    rusage usage {};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    const auto end = std::chrono::steady_clock::now();
    return { std::chrono::duration<double>(end - start).count(), usage.ru_maxrss / 1024.0 };
}

QByteArray MapPicture()
{
    QImage picture(640, 640, QImage::Format_RGB32);
    picture.fill(QColor(0xf2, 0xef, 0xe9));
    QPainter painter(&picture);
    painter.setPen(QPen(Qt::white, 6));
    for (int i = 0; i < 640; i += 80) {
        painter.drawLine(i, 0, 640 - i, 640);
        painter.drawLine(0, i, 640, 640 - i);
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

QByteArray ReverseAnswer()
{
    QFile file(QStringLiteral(RAVELIN_BENCH_REVERSE_ANSWER));
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    return file.readAll();
}

void BM_StartUpAgainstOneLabel(benchmark::State &state)
{
    TTestServer server;
    TTestReply map;
    map.Body = MapPicture();
    server.SetReply("/staticmap", map);
    TTestReply answer;
    answer.Body = ReverseAnswer();
    server.SetReply("/maps/geo", answer);

    const std::vector<std::string> environment { "QT_QPA_PLATFORM=offscreen",
        "RAVELIN_SERVICE_URL=" + server.BaseUrl().toStdString(), "XDG_CONFIG_HOME=/nonexistent" };
    // The program, the one-label program, the one label with the start-up work.
    constexpr size_t ChildCount = 3;
    const char *const children[ChildCount] { RAVELIN_BENCH_WINDOW, RAVELIN_BENCH_LABEL,
        RAVELIN_BENCH_WORK };
    double seconds[ChildCount] {};
    double peakMiB[ChildCount] {};
    size_t first = 0;
    for (auto _ : state) {
        // Rotating the order keeps a warm or cold cache from favouring any of them.
        for (size_t step = 0; step < ChildCount; ++step) {
            const size_t child = (first + step) % ChildCount;
            const TRun run = RunChild(children[child], environment);
            if (child == 0)
                state.SetIterationTime(run.Seconds);
            seconds[child] += run.Seconds;
            peakMiB[child] = std::max(peakMiB[child], run.PeakMiB);
        }
        first = (first + 1) % ChildCount;
    }
    // Two start-up requests from the window and two from the work child, every iteration.
    if (server.Requests().size() != 4 * static_cast<size_t>(state.iterations()))
        state.SkipWithError("a child did not make its two start-up requests");
    const double runs = static_cast<double>(state.iterations());
    state.counters["label_ms"] = 1000 * seconds[1] / runs;
    state.counters["work_ms"] = 1000 * seconds[2] / runs;
    state.counters["ratio"] = seconds[0] / seconds[1];
    state.counters["ratio_to_work"] = seconds[0] / seconds[2];
    state.counters["peak_MiB"] = peakMiB[0];
    state.counters["label_peak_MiB"] = peakMiB[1];
    state.counters["work_peak_MiB"] = peakMiB[2];
}

} // namespace

BENCHMARK(BM_StartUpAgainstOneLabel)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

BENCHMARK_MAIN();
