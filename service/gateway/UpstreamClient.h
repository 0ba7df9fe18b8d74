#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TUpstreamTransfer;

// What an upstream server answered, or why it did not.
struct TUpstreamReply
{
    bool Completed = false; // a whole answer arrived; Status says what it was
    long Status = 0;
    std::string Body;
    std::string CacheControl; // header values, empty when absent
    std::string Expires;
    std::string Error; // why the transfer failed, when it did

    bool Ok() const noexcept { return Completed && Status >= 200 && Status < 300; }
};

struct TUpstreamOptions
{
    std::string UserAgent;
    long MaxConnectionsPerHost = 2;
    std::chrono::milliseconds ConnectTimeout { 5000 };
    // How long a transfer may take, its wait for a connection included. The
    // program gives up on an answer that sends nothing for 20 s: a map or a place must
    // be answered well before, geocoder queue included.
    std::chrono::milliseconds TransferTimeout { 10000 };
    std::size_t MaxBodyBytes = 4 * 1024 * 1024;
};

// HTTP GETs to live services on one libcurl multi handle served by a thread of its
// own, so that the connection limit per host holds across every request the service
// is answering at once, and connections are reused between them. Only http and https,
// also on redirects.
class TUpstreamClient
{
public:
    explicit TUpstreamClient(TUpstreamOptions options);
    ~TUpstreamClient();
    TUpstreamClient(const TUpstreamClient &) = delete;
    TUpstreamClient &operator=(const TUpstreamClient &) = delete;

    // Fetches every address, as many at once as the limits allow; the replies in the
    // order of the addresses. Returns when all have ended, within TransferTimeout.
    std::vector<TUpstreamReply> FetchAll(const std::vector<std::string> &urls);
    TUpstreamReply Fetch(const std::string &url);

private:
    void Run();

    TUpstreamOptions FOptions;
    void *FMulti = nullptr; // CURLM*
    std::mutex FMutex;
    std::deque<std::shared_ptr<TUpstreamTransfer>> FQueued;
    bool FStopping = false;
    std::thread FThread;
};
