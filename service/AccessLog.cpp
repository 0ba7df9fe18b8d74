#include "service/AccessLog.h"

namespace {

// Enough lines that one wake-up of the writer carries many.
constexpr std::size_t BatchLines = 256;

} // namespace

TAccessLog::TAccessLog(TWrite write)
    : FWrite(std::move(write))
    , FThread([this] { Run(); })
{ }

TAccessLog::~TAccessLog()
{
    {
        const std::lock_guard lock(FMutex);
        FStopping = true;
    }
    FQueued.notify_one();
    FThread.join();
}

void TAccessLog::Add(std::string line)
{
    bool wake = false;
    {
        std::unique_lock lock(FMutex);
        FRoom.wait(lock, [this] { return FLines.size() < MaxQueued; });
        // The writer is woken for the first line of a batch and for a full one only: a
        // wake-up per line would cost what the thread saves.
        wake = FLines.empty() || FLines.size() + 1 == BatchLines;
        FLines.push_back(std::move(line));
    }
    if (wake)
        FQueued.notify_one();
}

void TAccessLog::Run()
{
    std::vector<std::string> lines;
    std::unique_lock lock(FMutex);
    while (true) {
        FQueued.wait(lock, [this] { return FStopping || !FLines.empty(); });
        FQueued.wait_for(
            lock, FlushPeriod, [this] { return FStopping || FLines.size() >= BatchLines; });
        const bool stopping = FStopping;
        lines.swap(FLines);
        lock.unlock();
        FRoom.notify_all();
        for (const std::string &line : lines)
            FWrite(line);
        lines.clear();
        lock.lock();
        if (stopping && FLines.empty())
            return;
    }
}
