#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>

// Spaces requests to a service that allows one every interval: each caller waits for a
// slot of its own. The queue is bounded, so that a burst of clients is turned away at
// once instead of waiting longer than they would.
class TRequestPacer
{
public:
    TRequestPacer(std::chrono::milliseconds interval, std::size_t maxWaiting);

    // Blocks until the caller's slot has come; false at once when maxWaiting callers are
    // waiting already.
    bool WaitForSlot();

private:
    using TClock = std::chrono::steady_clock;

    std::chrono::milliseconds FInterval;
    std::size_t FMaxWaiting;
    std::mutex FMutex;
    TClock::time_point FNextSlot {};
    std::size_t FWaiting = 0;
};
