// Large answers from the click to the painted window: each run starts the program
// (bench_big_answer_window) against small start-up answers, then it clicks once and a
// second loopback server sends an answer of the service's shape with N nodes (Refresh,
// the reverse-geocoding tree) or N places (Search, the results list). Beside it, in the
// same run, the floor: the bare download of the same answer, and libxml2's parse of it
// with no handlers at all.
#include "bench/ChildProcess.h"
#include "bench/GeneratedAnswers.h"
#include "net/Download.h"
#include "tests/support/TestData.h"
#include "tests/support/TestServer.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// The answer's nodes before its places: kml, Response, name and its text, Status, code,
// request and their texts.
constexpr int HeadNodes = 9;
constexpr int NodesPerPlace = 20;

void SetServiceReplies(TTestServer &server, QByteArray answer)
{
    server.SetReply("/staticmap", Reply(ReadTestData(u"app/service_map.png"_s)));
    server.SetReply("/maps/geo", Reply(std::move(answer)));
}

double DownloadSeconds(const QString &url, qsizetype expectedSize)
{
    TMemoryStream stream;
    const auto start = std::chrono::steady_clock::now();
    if (!DownloadUrl(url, stream) || stream.Size() != expectedSize)
        std::abort();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double BareParseSeconds(const QByteArray &answer)
{
    xmlSAXHandler handler {};
    handler.initialized = XML_SAX2_MAGIC;
    const auto start = std::chrono::steady_clock::now();
    if (xmlSAXUserParseMemory(
            &handler, nullptr, answer.constData(), static_cast<int>(answer.size()))
        != 0)
        std::abort();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void RunJob(benchmark::State &state, bool reverse)
{
    const int places = reverse ? static_cast<int>(state.range(0) / NodesPerPlace)
                               : static_cast<int>(state.range(0));
    const QByteArray answer = ServiceAnswer(places);
    const int expected = reverse ? HeadNodes + NodesPerPlace * places : places;

    TTestServer startServer;
    SetServiceReplies(startServer, ReadTestData(u"app/service_reverse.xml"_s));
    TTestServer bigServer;
    SetServiceReplies(bigServer, answer);
    const std::vector<std::string> environment { "QT_QPA_PLATFORM=offscreen",
        "XDG_CONFIG_HOME=/nonexistent",
        "RAVELIN_SERVICE_URL=" + startServer.BaseUrl().toStdString(),
        "RAVELIN_BENCH_BIG_URL=" + bigServer.BaseUrl().toStdString(),
        std::string("RAVELIN_BENCH_JOB=") + (reverse ? "reverse" : "search"),
        "RAVELIN_BENCH_EXPECTED=" + std::to_string(expected) };

    const TDownloadLibrary library;
    const QString answerUrl = bigServer.BaseUrl() + u"/maps/geo"_s;
    double downloadSeconds = 0;
    double parseSeconds = 0;
    double peakMiB = 0;
    double baselineMiB = 0;
    for (auto _ : state) {
        const TChildRun run = RunChild(RAVELIN_BENCH_BIG_ANSWER_WINDOW, environment);
        double seconds = 0;
        double baseline = 0;
        double peak = 0;
        if (std::sscanf(run.Report.constData(), "%lf %lf %lf", &seconds, &baseline, &peak) != 3)
            state.SkipWithError("the window did not report its paint");
        state.SetIterationTime(seconds);
        // The child's own figure: the peak that the system gives for a spawned child
        // includes this process's own, which holds the answer.
        peakMiB = std::max(peakMiB, peak);
        baselineMiB = std::max(baselineMiB, baseline);
        downloadSeconds += DownloadSeconds(answerUrl, answer.size());
        parseSeconds += BareParseSeconds(answer);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["download_ms"] = 1000 * downloadSeconds / runs;
    state.counters["parse_ms"] = 1000 * parseSeconds / runs;
    state.counters["answer_MiB"] = answer.size() / 1048576.0;
    state.counters["peak_MiB"] = peakMiB;
    state.counters["before_click_MiB"] = baselineMiB;
    state.counters["shown"] = expected;
}

void BM_ReverseClickToPaintedTree(benchmark::State &state)
{
    RunJob(state, true);
}

void BM_SearchClickToPaintedList(benchmark::State &state)
{
    RunJob(state, false);
}

} // namespace

BENCHMARK(BM_ReverseClickToPaintedTree)
    ->RangeMultiplier(10)
    ->Range(10'000, 1'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_SearchClickToPaintedList)
    ->RangeMultiplier(10)
    ->Range(1'000, 100'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

BENCHMARK_MAIN();
