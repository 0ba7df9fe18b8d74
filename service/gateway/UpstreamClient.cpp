/*
 * Runs HTTP GETs for many callers at once on a single thread that drives one libcurl multi handle.
 * FetchAll makes a transfer for each address, queues them under FMutex, wakes the thread and
 * sleeps on a batch counter. Run moves the queue into the multi handle, writes each result
 * straight into the caller's reply slot and counts the batch down. Replies and batch belong to the
 * waiting call, so FetchAll must not return before the counter is zero. Between set-up and
 * clean-up other threads touch the multi handle only through curl_multi_wakeup, which libcurl
 * allows from any thread.
 */
#include "service/gateway/UpstreamClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>

namespace {

struct TBatch
{
    std::mutex Mutex;
    std::condition_variable Done;
    // Transfers not yet ended; guarded by Mutex from the moment the thread can see them.
    std::size_t Left = 0;
};

} // namespace

// The header declares this type, so it stays outside the unnamed namespace. Its address must not
// change while in use: libcurl holds it for the callbacks and writes into ErrorText.
struct TUpstreamTransfer
{
    CURL *Easy = nullptr;
    TUpstreamReply *Reply = nullptr;
    TBatch *Batch = nullptr;
    std::size_t MaxBodyBytes = 0;
    bool TooLarge = false;
    char ErrorText[CURL_ERROR_SIZE] = {};

    // Easy is null when curl_easy_init failed. Otherwise it must have left the multi handle
    // already, which Run sees to before it drops its pointer.
    ~TUpstreamTransfer()
    {
        if (Easy)
            curl_easy_cleanup(Easy);
    }
};

namespace {

std::once_flag CurlInitialised;

std::size_t WriteBody(char *data, std::size_t size, std::size_t count, void *context)
{
    auto *transfer = static_cast<TUpstreamTransfer *>(context);
    const std::size_t bytes = size * count;
    // Tested before appending, so the body stays within the limit: with 4,194,304 bytes allowed
    // and 4,190,000 held, a piece of 16,384 is refused. A body of exactly the limit passes.
    if (transfer->Reply->Body.size() + bytes > transfer->MaxBodyBytes) {
        transfer->TooLarge = true;
        return 0; // ends the transfer with a write error
    }
    transfer->Reply->Body.append(data, bytes);
    return bytes;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    // The length test comes first, since std::equal reads as many characters of text as prefix
    // has.
    return text.size() >= prefix.size()
        && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a))
                   == std::tolower(static_cast<unsigned char>(b));
           });
}

// nameLength counts the colon too: "Expires: 0\r\n" with 8 leaves " 0\r\n", which is trimmed to
// "0".
std::string HeaderValue(std::string_view line, std::size_t nameLength)
{
    std::string_view value = line.substr(nameLength);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
        value.remove_suffix(1);
    return std::string(value);
}

// Keeps the caching headers of the last response (a redirect's are not the answer's).
std::size_t ReadHeader(char *data, std::size_t size, std::size_t count, void *context)
{
    auto *reply = static_cast<TUpstreamTransfer *>(context)->Reply;
    const std::string_view line(data, size * count);
    if (StartsWithNoCase(line, "HTTP/")) {
        reply->CacheControl.clear();
        reply->Expires.clear();
    } else if (StartsWithNoCase(line, "cache-control:")) {
        reply->CacheControl = HeaderValue(line, 14);
    } else if (StartsWithNoCase(line, "expires:")) {
        reply->Expires = HeaderValue(line, 8);
    }
    // Any other count would make libcurl end the transfer.
    return size * count;
}

} // namespace

TUpstreamClient::TUpstreamClient(TUpstreamOptions options)
    : FOptions(std::move(options))
{
    std::call_once(CurlInitialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    FMulti = curl_multi_init();
    curl_multi_setopt(FMulti, CURLMOPT_MAX_HOST_CONNECTIONS, FOptions.MaxConnectionsPerHost);
    // Started last, since Run uses FMulti without a lock and needs it set up.
    FThread = std::thread([this] { Run(); });
}

TUpstreamClient::~TUpstreamClient()
{
    {
        const std::lock_guard lock(FMutex);
        FStopping = true;
    }
    // Cuts short a poll that may sleep for a second. Run still finishes what is queued or running,
    // so the join can wait for live transfers.
    curl_multi_wakeup(FMulti);
    FThread.join();
    curl_multi_cleanup(FMulti);
}

std::vector<TUpstreamReply> TUpstreamClient::FetchAll(const std::vector<std::string> &urls)
{
    // Sized once and not resized, so the pointers to its elements stay valid.
    std::vector<TUpstreamReply> replies(urls.size());
    if (urls.empty())
        return replies;
    TBatch batch;
    batch.Left = urls.size();
    {
        // Held for the whole loop: the thread gets no transfer of this batch before all are
        // counted, so the countdown for a failed handle needs no batch lock.
        const std::lock_guard lock(FMutex);
        for (std::size_t i = 0; i < urls.size(); ++i) {
            auto transfer = std::make_shared<TUpstreamTransfer>();
            transfer->Reply = &replies[i];
            transfer->Batch = &batch;
            transfer->MaxBodyBytes = FOptions.MaxBodyBytes;
            CURL *easy = curl_easy_init();
            transfer->Easy = easy;
            if (!easy) {
                replies[i].Error = "out of memory";
                --batch.Left;
                continue;
            }
            curl_easy_setopt(easy, CURLOPT_URL, urls[i].c_str());
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 3L);
            curl_easy_setopt(easy, CURLOPT_USERAGENT, FOptions.UserAgent.c_str());
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                static_cast<long>(FOptions.ConnectTimeout.count()));
            curl_easy_setopt(
                easy, CURLOPT_TIMEOUT_MS, static_cast<long>(FOptions.TransferTimeout.count()));
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->ErrorText);
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteBody);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
            curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, ReadHeader);
            curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
            curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
            FQueued.push_back(std::move(transfer));
        }
    }
    curl_multi_wakeup(FMulti);
    std::unique_lock lock(batch.Mutex);
    // Returns at once if the count is already zero, as when no handle could be made.
    batch.Done.wait(lock, [&batch] { return batch.Left == 0; });
    return replies;
}

TUpstreamReply TUpstreamClient::Fetch(const std::string &url)
{
    return std::move(FetchAll({ url }).front());
}

void TUpstreamClient::Run()
{
    // Transfers live here from the time they are added until they end.
    std::vector<std::shared_ptr<TUpstreamTransfer>> running;
    while (true) {
        {
            const std::lock_guard lock(FMutex);
            if (FStopping && FQueued.empty() && running.empty())
                return;
            for (auto &transfer : FQueued) {
                curl_multi_add_handle(FMulti, transfer->Easy);
                running.push_back(std::move(transfer));
            }
            FQueued.clear();
        }
        int active = 0;
        // Done without FMutex, so callers can queue more during network work.
        curl_multi_perform(FMulti, &active);
        int left = 0;
        bool ended = false;
        while (CURLMsg *message = curl_multi_info_read(FMulti, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            ended = true;
            TUpstreamTransfer *transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            TUpstreamReply &reply = *transfer->Reply;
            // Copied now, since message is no longer valid once the handle is removed below.
            const CURLcode result = message->data.result;
            // An HTTP error is still a whole answer: a 404 gives Completed with Status 404, and
            // Ok() is false.
            if (result == CURLE_OK) {
                reply.Completed = true;
                curl_easy_getinfo(transfer->Easy, CURLINFO_RESPONSE_CODE, &reply.Status);
            } else {
                reply.Body.clear();
                // The size limit is asked first, since libcurl itself would report only a write
                // error.
                reply.Error = transfer->TooLarge ? std::string("answer too large")
                    : transfer->ErrorText[0]     ? std::string(transfer->ErrorText)
                                                 : std::string(curl_easy_strerror(result));
            }
            curl_multi_remove_handle(FMulti, transfer->Easy);
            // Read before the erase, which destroys the transfer and its easy handle.
            TBatch *batch = transfer->Batch;
            std::erase_if(running, [transfer](const auto &item) { return item.get() == transfer; });
            // Notifying under the lock keeps FetchAll from returning and destroying the batch
            // while notify_all still uses it.
            const std::lock_guard lock(batch->Mutex);
            if (--batch->Left == 0)
                batch->Done.notify_all();
        }
        // A removed transfer may free a connection that a waiting one takes: that needs
        // another perform, which a poll would hold back until its time-out.
        if (!ended)
            curl_multi_poll(FMulti, nullptr, 0, 1000, nullptr);
    }
}
