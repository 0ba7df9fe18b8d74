// Start-up of the program against a one-label Qt program, and against a one-label program
// that does the program's start-up work, with and without a line of text: each run starts
// all four as child processes, offscreen, and times each from the start of the process to
// its first paint, which the child reports with the monotonic clock read in its paint
// event. The program's window fetches its map and its reverse-geocoding answer, the
// service's own, from a loopback server before it shows, as at a real start.
#include "bench/ChildProcess.h"
#include "tests/support/TestData.h"
#include "tests/support/TestServer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

struct TStart
{
    double Seconds = 0; // to the first paint
    double PeakMiB = 0; // at the first paint
};

TStart StartChild(const char *path, const std::vector<std::string> &environment)
{
    const auto start = std::chrono::steady_clock::now();
    const TChildRun run = RunChild(path, environment);
    long long paintNanoseconds = 0;
    long long peakKiB = 0;
    if (std::sscanf(run.Report.constData(), "%lld %lld", &paintNanoseconds, &peakKiB) != 2)
        std::abort();
    const std::chrono::steady_clock::time_point paint { std::chrono::nanoseconds(
        paintNanoseconds) };
    return { std::chrono::duration<double>(paint - start).count(), peakKiB / 1024.0 };
}

void BM_StartUpAgainstOneLabel(benchmark::State &state)
{
    // Recorded from ravelin-mapd on the real data for the window's first point and zoom.
    TTestServer server;
    server.SetReply("/staticmap", Reply(ReadTestData(u"app/service_map.png"_s)));
    server.SetReply("/maps/geo", Reply(ReadTestData(u"app/service_reverse.xml"_s)));

    const std::vector<std::string> environment { "QT_QPA_PLATFORM=offscreen",
        "RAVELIN_SERVICE_URL=" + server.BaseUrl().toStdString(), "XDG_CONFIG_HOME=/nonexistent" };
    // The program, the one-label program, the one label with the start-up work, and the
    // same with the answer's first address in a line of text.
    constexpr size_t ChildCount = 4;
    const char *const children[ChildCount] { RAVELIN_BENCH_WINDOW, RAVELIN_BENCH_LABEL,
        RAVELIN_BENCH_WORK, RAVELIN_BENCH_WORK_TEXT };
    double seconds[ChildCount] {};
    double peakMiB[ChildCount] {};
    size_t first = 0;
    for (auto _ : state) {
        // Rotating the order keeps a warm or cold cache from favouring any of them.
        for (size_t step = 0; step < ChildCount; ++step) {
            const size_t child = (first + step) % ChildCount;
            const TStart run = StartChild(children[child], environment);
            if (child == 0)
                state.SetIterationTime(run.Seconds);
            seconds[child] += run.Seconds;
            peakMiB[child] = std::max(peakMiB[child], run.PeakMiB);
        }
        first = (first + 1) % ChildCount;
    }
    // Two start-up requests from the window and two from each work child, every iteration.
    if (server.Requests().size() != 6 * static_cast<size_t>(state.iterations()))
        state.SkipWithError("a child did not make its two start-up requests");
    const double runs = static_cast<double>(state.iterations());
    state.counters["label_ms"] = 1000 * seconds[1] / runs;
    state.counters["work_ms"] = 1000 * seconds[2] / runs;
    state.counters["work_text_ms"] = 1000 * seconds[3] / runs;
    state.counters["ratio"] = seconds[0] / seconds[1];
    state.counters["ratio_to_work"] = seconds[0] / seconds[2];
    state.counters["ratio_to_work_text"] = seconds[0] / seconds[3];
    state.counters["peak_MiB"] = peakMiB[0];
    state.counters["label_peak_MiB"] = peakMiB[1];
    state.counters["work_peak_MiB"] = peakMiB[2];
    state.counters["work_text_peak_MiB"] = peakMiB[3];
}

} // namespace

BENCHMARK(BM_StartUpAgainstOneLabel)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

BENCHMARK_MAIN();
