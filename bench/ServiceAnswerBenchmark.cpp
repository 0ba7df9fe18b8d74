// The service's answers in-process on the real data file: TMapService::Answer for the
// requests bench/http/load.sh sends over HTTP, so that the HTTP figures can be split into
// the front's round trip and the answer's own work.

#include "bench/RealDataBenchmarks.h"
#include "mapdata/MapDatabase.h"
#include "service/MapService.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

std::unique_ptr<TMapDatabase> &Database()
{
    static std::unique_ptr<TMapDatabase> database;
    return database;
}

struct TRequest
{
    const char *Name;
    const char *Path;
    const char *Query;
};

// As load.sh's targets: the search "Санкт-Петербург" and the reverse look-up at
// 59.944265, 30.319948.
const TRequest Requests[] = {
    { "health", "/health", "" },
    { "forward", "/maps/geo",
        "q=%D0%A1%D0%B0%D0%BD%D0%BA%D1%82-%D0%9F%D0%B5%D1%82%D0%B5%D1%80%D0%B1%D1%83%D1%80%D0%B3"
        "&output=xml&key=&gl=ru" },
    { "reverse", "/maps/geo", "ll=59.944265,30.319948&output=xml&key=" },
};

// The whole answer as the front asks for it, ETag included (a digest is given, as the
// service has once it has read its data file).
void BM_ServiceAnswer(benchmark::State &state)
{
    const TMapService service(*Database(), *Database(), {}, nullptr,
        TDataDigest("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    const TRequest &request = Requests[state.range(0)];
    state.SetLabel(request.Name);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const TServiceReply reply = service.Answer({ request.Path, request.Query, {} });
        if (reply.Status != 200) {
            state.SkipWithError("the answer is not 200");
            return;
        }
        bytes = reply.Body.size();
        benchmark::DoNotOptimize(reply);
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_ServiceAnswer)->DenseRange(0, std::size(Requests) - 1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char *argv[])
{
    return RunBenchmarksOnRealData(argc, argv, Database());
}
