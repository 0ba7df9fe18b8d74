#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Access-log lines written by a thread of their own, so that the threads that answer
// only queue a line: formatting and writing it (and a log reader that is slow to take
// it) stay off the answer's path. Lines go out in the order they were queued, in batches
// at most FlushPeriod after the first of them; every line queued before the log is
// destroyed is written. Beyond MaxQueued lines waiting, Add waits for room.
class TAccessLog
{
public:
    using TWrite = std::function<void(const std::string &line)>;
    static constexpr std::chrono::milliseconds FlushPeriod { 100 };
    static constexpr std::size_t MaxQueued = 65536;

    explicit TAccessLog(TWrite write);
    ~TAccessLog();
    TAccessLog(const TAccessLog &) = delete;
    TAccessLog &operator=(const TAccessLog &) = delete;

    // From any thread.
    void Add(std::string line);

private:
    void Run();

    TWrite FWrite;
    std::mutex FMutex;
    std::condition_variable FQueued;
    std::condition_variable FRoom;
    std::vector<std::string> FLines;
    bool FStopping = false;
    std::thread FThread;
};
