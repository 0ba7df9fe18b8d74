// The wait at start-up for the map service the program starts itself: from starting
// ravelin-mapd to the port it prints, as TLocalService waits for it, against the same
// wait for a shell that prints such a line at once (the cost of starting any program and
// reading its first line), interleaved in one run.
#include "app/LocalService.h"
#include "common/RavelinError.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

double StartSeconds(const QString &program, const QStringList &arguments, bool &ok)
{
    const auto start = std::chrono::steady_clock::now();
    try {
        const TLocalService service(program, arguments, std::chrono::seconds(30));
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ok = !service.Url().isEmpty();
        return seconds;
    } catch (const ERavelinError &) {
        ok = false;
        return 0;
    }
}

void BM_LocalServiceStartAgainstShell(benchmark::State &state)
{
    const QString service = QStringLiteral(RAVELIN_MAPD_EXECUTABLE);
    const QString shell = QStringLiteral("/bin/sh");
    const QStringList floor { QStringLiteral("-c"),
        QStringLiteral("echo listening on 127.0.0.1:1; exec sleep 60") };
    double shellSeconds = 0;
    bool shellFirst = false;
    for (auto _ : state) {
        bool serviceOk = false;
        bool shellOk = false;
        double serviceSeconds = 0;
        if (shellFirst) {
            shellSeconds += StartSeconds(shell, floor, shellOk);
            serviceSeconds = StartSeconds(service, {}, serviceOk);
        } else {
            serviceSeconds = StartSeconds(service, {}, serviceOk);
            shellSeconds += StartSeconds(shell, floor, shellOk);
        }
        shellFirst = !shellFirst;
        if (!serviceOk || !shellOk) {
            state.SkipWithError("ravelin-mapd or the shell printed no port (is the data built?)");
            break;
        }
        state.SetIterationTime(serviceSeconds);
    }
    state.counters["shell_ms"] = 1000 * shellSeconds / static_cast<double>(state.iterations());
}

} // namespace

BENCHMARK(BM_LocalServiceStartAgainstShell)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

int main(int argc, char **argv)
{
    const QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
