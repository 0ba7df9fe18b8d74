// A large download over loopback: DownloadUrl against curl's own command-line transfer
// of the same bytes from the same server, interleaved in one run.
#include "net/Download.h"
#include "tests/support/TestServer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr qsizetype BodySize = 20 * 1000 * 1000;

QByteArray Body()
{
    QByteArray body(BodySize, Qt::Uninitialized);
    for (qsizetype i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7 + i / 4096);
    return body;
}

// curl's own figure for the transfer, from its name lookup to the last byte, so that
// the start of the curl process does not count; a negative value when curl fails.
double CurlTransferSeconds(const std::string &url)
{
    const std::string command
        = "curl -s -o /dev/null -w '%{time_total} %{size_download}' '" + url + "'";
    FILE *output = popen(command.c_str(), "r");
    if (output == nullptr)
        return -1;
    double seconds = -1;
    long long bytes = 0;
    const int read = std::fscanf(output, "%lf %lld", &seconds, &bytes);
    if (pclose(output) != 0 || read != 2 || bytes != BodySize)
        return -1;
    return seconds;
}

void BM_DownloadAgainstCurl(benchmark::State &state)
{
    const TDownloadLibrary library;
    TTestServer server;
    server.SetReply("/body", Reply(Body()));
    const QString url = server.BaseUrl() + u"/body";
    double ownSeconds = 0;
    double curlSeconds = 0;
    bool curlFirst = false;
    for (auto _ : state) {
        const auto own = [&] {
            TMemoryStream stream;
            const auto start = std::chrono::steady_clock::now();
            const bool opened = DownloadUrl(url, stream);
            const double seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!opened || stream.Size() != BodySize)
                state.SkipWithError("the download did not deliver the body");
            state.SetIterationTime(seconds);
            ownSeconds += seconds;
        };
        const auto curl = [&] {
            const double seconds = CurlTransferSeconds(url.toStdString());
            if (seconds < 0)
                state.SkipWithError("curl did not deliver the body");
            curlSeconds += seconds;
        };
        // Alternating which goes first keeps a warm cache from favouring either.
        if (curlFirst) {
            curl();
            own();
        } else {
            own();
            curl();
        }
        curlFirst = !curlFirst;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["curl_ms"] = 1000 * curlSeconds / runs;
    state.counters["ratio_to_curl"] = ownSeconds / curlSeconds;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BodySize);
}

} // namespace

BENCHMARK(BM_DownloadAgainstCurl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

BENCHMARK_MAIN();
