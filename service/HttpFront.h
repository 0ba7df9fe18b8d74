#pragma once

#include "service/MapService.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace httplib {
class Server;
}

// The service's HTTP side: GET /health, /staticmap and /maps/geo on a thread pool,
// one access-log line per request with every key masked.
class THttpFront
{
public:
    using TLogSink = std::function<void(const std::string &line)>;

    THttpFront(const TMapService &service, TLogSink log);
    ~THttpFront();
    THttpFront(const THttpFront &) = delete;
    THttpFront &operator=(const THttpFront &) = delete;

    // Binds and listens; port 0 lets the system pick. Returns the port, or -1.
    int Bind(const std::string &host, int port);
    // Answers requests until Stop(); false when it could not serve at all.
    bool Serve();
    // From any thread, also before Serve(); Serve() then returns.
    void Stop();

private:
    std::unique_ptr<httplib::Server> FServer;
    std::atomic<bool> FStopped = false;
};
