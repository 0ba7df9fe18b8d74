#include "net/Download.h"

#include "common/RavelinError.h"
#include "net/DownloadLimits.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <curl/curl.h>

#include <filesystem>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>

using namespace Qt::StringLiterals;

namespace {

struct TEasyCleanup
{
    void operator()(CURL *handle) const noexcept { curl_easy_cleanup(handle); }
};
struct TSlistFree
{
    void operator()(curl_slist *list) const noexcept { curl_slist_free_all(list); }
};
using TEasyHandle = std::unique_ptr<CURL, TEasyCleanup>;
using THeaderList = std::unique_ptr<curl_slist, TSlistFree>;

// Host and User-Agent are what HTTP needs; "Accept:" removes curl's own "Accept: */*",
// so that the request carries no header of ours beyond Accept-Language.
constexpr const char *RequestHeaders[] = { "Accept-Language: ru", "Accept:" };
constexpr const char *AllowedProtocols = "http,https";

// The running executable's file name, extension included. Worked out on every call,
// so that a renamed executable sends its new name.
QByteArray AgentString()
{
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    QByteArray name;
    if (!error) {
        name = QByteArray::fromStdString(executable.filename().string());
        // What the kernel shows for an executable replaced on disk while it runs.
        const QByteArray deleted = " (deleted)";
        if (name.endsWith(deleted))
            name.chop(deleted.size());
    } else if (QCoreApplication::instance()) {
        name = QFileInfo(QCoreApplication::arguments().value(0)).fileName().toLocal8Bit();
    }
    // A line break in a file name must not end the header early.
    name.removeIf([](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    return name;
}

// What one transfer has seen so far; shared with the callbacks.
struct TTransfer
{
    CURL *Handle;
    TMemoryStream &Stream;
    qsizetype MaxBodySize;
    bool Opened = false; // the head of the final response has arrived
    bool HeadHasLocation = false; // of the head being read
    bool OutOfMemory = false;

    // The stream is emptied only once the response is there, so that a request that
    // fails earlier leaves the caller's bytes alone.
    void Open() noexcept
    {
        if (!Opened) {
            Stream.Clear();
            Opened = true;
            ReserveDeclaredLength();
        }
    }

    // A large body then lands in place instead of being copied each time it outgrows its
    // room. Only a length within the cap is believed; one that is never sent costs address
    // space, not memory.
    void ReserveDeclaredLength() noexcept
    {
        curl_off_t length = -1;
        if (curl_easy_getinfo(Handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK
            || length <= 0 || length > MaxBodySize)
            return;
        try {
            Stream.Reserve(static_cast<qsizetype>(length));
        } catch (const std::bad_alloc &) {
            // The writes will find out, and report it.
        }
    }
};

bool IsLocationHeader(std::string_view line)
{
    constexpr std::string_view name = "location:";
    if (line.size() <= name.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = line[i];
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != name[i])
            return false;
    }
    return line.substr(name.size()).find_first_not_of(" \t\r\n") != std::string_view::npos;
}

// Recognises the end of the final response head. curl hands over the heads of interim
// (1xx) responses and of the redirects it follows as well; a redirect is a 3xx with a
// non-empty Location, the same rule by which curl decides to follow.
size_t OnHeader(char *data, size_t size, size_t count, void *context) noexcept
{
    auto &transfer = *static_cast<TTransfer *>(context);
    const size_t length = size * count;
    if (transfer.Opened)
        return length; // trailers of a chunked body
    const std::string_view line(data, length);
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(transfer.Handle, CURLINFO_RESPONSE_CODE, &status);
        const bool interim = status >= 100 && status < 200;
        const bool redirect = status >= 300 && status < 400 && transfer.HeadHasLocation;
        if (!interim && !redirect)
            transfer.Open();
        transfer.HeadHasLocation = false;
    } else if (IsLocationHeader(line)) {
        transfer.HeadHasLocation = true;
    }
    return length;
}

// Appends each piece of the body as curl's receive buffer (its default size) delivers it:
// a smaller buffer only means more reads of the socket, never other bytes. Returning less
// than it was given makes curl abort the transfer.
size_t OnBody(char *data, size_t size, size_t count, void *context) noexcept
{
    auto &transfer = *static_cast<TTransfer *>(context);
    const size_t length = size * count;
    transfer.Open();
    if (length > static_cast<size_t>(transfer.MaxBodySize - transfer.Stream.Size())) {
        transfer.OutOfMemory = true;
        return 0;
    }
    try {
        transfer.Stream.Write(data, static_cast<qsizetype>(length));
    } catch (const std::bad_alloc &) {
        transfer.OutOfMemory = true;
        return 0;
    }
    return length;
}

enum class TOutcome { NotOpened, Opened, OutOfMemory };

// Everything that holds a curl resource lives in here, so that all of it is released
// before DownloadUrl raises its error.
TOutcome Transfer(const QByteArray &url, const QByteArray &agent, TMemoryStream &stream,
    const TDownloadLimits &limits)
{
    const TEasyHandle easy(curl_easy_init());
    if (!easy)
        return TOutcome::NotOpened;
    CURL *handle = easy.get();

    THeaderList headers;
    for (const char *header : RequestHeaders) {
        curl_slist *list = curl_slist_append(headers.get(), header);
        if (!list)
            return TOutcome::NotOpened;
        if (!headers)
            headers.reset(list);
    }

    // Never shown: the routine reports failure by its result alone. Set first, so
    // that it is in place for every later option.
    char errorText[CURL_ERROR_SIZE] = {};
    TTransfer transfer { handle, stream, limits.MaxBodySize };
    const bool ready = curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_URL, url.constData()) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, AllowedProtocols) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, AllowedProtocols) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_MAXREDIRS, limits.MaxRedirects) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_USERAGENT, agent.constData()) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK
        // A proxy's answer to CONNECT is not the response.
        && curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK
        && curl_easy_setopt(
               handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.ConnectTimeout.count()))
            == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK
        && curl_easy_setopt(
               handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.StallTime.count()))
            == CURLE_OK
        && curl_easy_setopt(
               handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.TotalTimeout.count()))
            == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, OnHeader) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, OnBody) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    if (!ready)
        return TOutcome::NotOpened;

    // The result code does not matter: a failure before the head leaves the transfer
    // unopened, and a failure after it ends the body where it broke off.
    curl_easy_perform(handle);
    if (transfer.OutOfMemory)
        return TOutcome::OutOfMemory;
    return transfer.Opened ? TOutcome::Opened : TOutcome::NotOpened;
}

} // namespace

bool DownloadUrl(const QString &url, TMemoryStream &stream, const TDownloadLimits &limits)
{
    const TOutcome outcome = Transfer(url.toUtf8(), AgentString(), stream, limits);
    if (outcome == TOutcome::OutOfMemory)
        throw ERavelinError(u"Out of memory"_s);
    return outcome == TOutcome::Opened;
}

bool DownloadUrl(const QString &url, TMemoryStream &stream)
{
    return DownloadUrl(url, stream, TDownloadLimits {});
}

TDownloadLibrary::TDownloadLibrary()
{
    // On failure every download fails to open, which is how the program learns of it.
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

TDownloadLibrary::~TDownloadLibrary()
{
    curl_global_cleanup();
}
