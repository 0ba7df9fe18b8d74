#pragma once

#include "service/MapService.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

struct MHD_Connection;

// What one front holds at most, so that slow, idle or greedy clients cost a bounded
// share and never the service.
struct THttpFrontLimits
{
    // Threads that compute answers; 0 takes one per core.
    unsigned Threads = 0;
    // Threads that read and write connections, each with its own epoll set, and answer
    // the quick requests themselves; 0 takes one per core.
    unsigned IoThreads = 0;
    unsigned Connections = 4096;
    unsigned ConnectionsPerAddress = 1024;
    // A connection with nothing sent or received for this long is closed.
    unsigned IdleSeconds = 30;
    // The buffers of one connection: its request head and the head of its answer.
    std::size_t ConnectionMemory = 32 * 1024;
};

// The request head a front reads at most: request line and headers together, and the
// number of header lines. Beyond either the answer is 431.
constexpr std::size_t MaxRequestHead = 16 * 1024;
constexpr std::size_t MaxHeaderLines = 100;

// The service's HTTP side over libmicrohttpd: GET (and HEAD) of any path goes to the
// service, on a fixed pool of event-driven workers; one access-log line per request
// with every key masked.
class THttpFront
{
public:
    using TLogSink = std::function<void(const std::string &line)>;

    THttpFront(const TMapService &service, TLogSink log, THttpFrontLimits limits = {});
    ~THttpFront();
    THttpFront(const THttpFront &) = delete;
    THttpFront &operator=(const THttpFront &) = delete;

    // Binds and listens; port 0 lets the system pick. Returns the port, or -1 with the
    // reason in BindError(). A port in use is refused, never shared.
    int Bind(const std::string &host, int port);
    const std::string &BindError() const { return FBindError; }
    // Answers requests until Stop(); false when it could not serve at all.
    bool Serve();
    // From any thread, also before Serve(); Serve() then returns.
    void Stop();

    // What libmicrohttpd calls; public for its C callbacks only.
    struct TCallbacks;

private:
    class TWorkers;

    int Answer(MHD_Connection *connection, const char *url, const char *method, const char *version,
        std::size_t *uploadSize, void **stateSlot);

    const TMapService &FService;
    TLogSink FLog;
    THttpFrontLimits FLimits;
    int FSocket = -1;
    std::string FBindError;
    std::mutex FMutex;
    std::condition_variable FStopChanged;
    bool FStopped = false;
    TWorkers *FWorkers = nullptr;
};
