// A large download over loopback: DownloadUrl against curl's own command-line transfer
// of the same bytes from the same server, and against libcurl's bare transfer of them,
// interleaved in one run.
#include "net/Download.h"
#include "tests/support/TestServer.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

// Where a bare transfer puts the body: nowhere, only counting it, or into memory
// reserved for it.
struct TBareSink
{
    bool Store = false;
    QByteArray Body;
    long long Bytes = 0;
};

size_t TakeBody(char *data, size_t size, size_t count, void *context)
{
    auto &sink = *static_cast<TBareSink *>(context);
    if (sink.Store)
        sink.Body.append(data, qsizetype(size * count));
    sink.Bytes += static_cast<long long>(size * count);
    return size * count;
}

// libcurl's own transfer of the body on this thread, with its receive buffer at
// `bufferSize` (0: libcurl's default), the body counted or stored; a negative value when
// it fails. curl's command-line tool sets a buffer of its own, larger than libcurl's
// default.
double BareTransferSeconds(const std::string &url, long bufferSize, bool store)
{
    CURL *handle = curl_easy_init();
    if (handle == nullptr)
        return -1;
    TBareSink sink;
    sink.Store = store;
    const auto start = std::chrono::steady_clock::now();
    if (store)
        sink.Body.reserve(BodySize);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, TakeBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    if (bufferSize > 0)
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, bufferSize);
    const CURLcode code = curl_easy_perform(handle);
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    curl_easy_cleanup(handle);
    return code == CURLE_OK && sink.Bytes == BodySize ? seconds : -1;
}

void BM_DownloadAgainstCurl(benchmark::State &state)
{
    const TDownloadLibrary library;
    TTestServer server;
    server.SetReply("/body", Reply(Body()));
    const QString url = server.BaseUrl() + u"/body";
    double ownSeconds = 0;
    double curlSeconds = 0;
    double bareSeconds = 0;
    double bareLargeSeconds = 0;
    double bareStoredSeconds = 0;
    const auto floor = [&](double &sum, double seconds, const char *what) {
        if (seconds < 0)
            state.SkipWithError(what);
        sum += seconds;
    };
    const std::array<std::function<void()>, 5> runs {
        [&] {
            TMemoryStream stream;
            const auto start = std::chrono::steady_clock::now();
            const bool opened = DownloadUrl(url, stream);
            const double seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!opened || stream.Size() != BodySize)
                state.SkipWithError("the download did not deliver the body");
            state.SetIterationTime(seconds);
            ownSeconds += seconds;
        },
        [&] {
            floor(curlSeconds, CurlTransferSeconds(url.toStdString()),
                "curl did not deliver the body");
        },
        [&] {
            floor(bareSeconds, BareTransferSeconds(url.toStdString(), 0, false),
                "libcurl did not deliver the body");
        },
        [&] {
            floor(bareLargeSeconds, BareTransferSeconds(url.toStdString(), 100 * 1024, false),
                "libcurl did not deliver the body");
        },
        [&] {
            floor(bareStoredSeconds, BareTransferSeconds(url.toStdString(), 0, true),
                "libcurl did not deliver the body");
        },
    };
    // Rotating which goes first keeps a warm cache from favouring any.
    std::size_t first = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < runs.size(); ++i)
            runs[(first + i) % runs.size()]();
        first = (first + 1) % runs.size();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["curl_ms"] = 1000 * curlSeconds / iterations;
    state.counters["ratio_to_curl"] = ownSeconds / curlSeconds;
    state.counters["libcurl_ms"] = 1000 * bareSeconds / iterations;
    state.counters["ratio_to_libcurl"] = ownSeconds / bareSeconds;
    state.counters["libcurl_100k_ms"] = 1000 * bareLargeSeconds / iterations;
    state.counters["libcurl_stored_ms"] = 1000 * bareStoredSeconds / iterations;
    state.counters["ratio_to_libcurl_stored"] = ownSeconds / bareStoredSeconds;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BodySize);
}

} // namespace

BENCHMARK(BM_DownloadAgainstCurl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

BENCHMARK_MAIN();
