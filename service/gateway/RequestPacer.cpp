/*
 * Spaces callers out by booking each one the next free time under a lock, then sleeping with the
 * lock released so that others can book or be refused meanwhile.
 */
#include "service/gateway/RequestPacer.h"

#include <algorithm>
#include <thread>

TRequestPacer::TRequestPacer(std::chrono::milliseconds interval, std::size_t maxWaiting)
    : FInterval(interval)
    , FMaxWaiting(maxWaiting)
{ }

bool TRequestPacer::WaitForSlot()
{
    TClock::time_point slot;
    {
        const std::lock_guard lock(FMutex);
        const TClock::time_point now = TClock::now();
        slot = std::max(now, FNextSlot);
        if (slot > now && FWaiting >= FMaxWaiting)
            return false;
        // With an interval of 1000 ms, three calls at time 0 get slots at 0, 1000 and 2000 ms.
        FNextSlot = slot + FInterval;
        ++FWaiting;
    }
    std::this_thread::sleep_until(slot);
    const std::lock_guard lock(FMutex);
    --FWaiting;
    return true;
}
