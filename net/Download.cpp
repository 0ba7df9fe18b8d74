#include "net/Download.h"

#include "common/RavelinError.h"
#include "net/DownloadLimits.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringDecoder>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(NetLog, "ravelin.net")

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
    const std::atomic_bool &Abandon;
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

// Called at least once a second while the transfer runs, connecting included.
int OnProgress(void *context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept
{
    return static_cast<const TTransfer *>(context)->Abandon.load() ? 1 : 0;
}

enum class TOutcome { NotOpened, Opened, OutOfMemory };

// How one transfer ended.
struct TTransferResult
{
    TOutcome Outcome = TOutcome::NotOpened;
    bool TooLong = false; // refused before libcurl was asked
    CURLcode Code = CURLE_OK;
    long OsError = 0;
    long HttpStatus = 0;
    QByteArray ErrorText;
};

// Everything that holds a curl resource lives in here, so that all of it is released
// before DownloadUrl raises its error.
TTransferResult Transfer(const QByteArray &url, const QByteArray &agent, TMemoryStream &stream,
    const TDownloadLimits &limits, const std::atomic_bool &abandon)
{
    TTransferResult result;
    result.Code = CURLE_FAILED_INIT;
    const TEasyHandle easy(curl_easy_init());
    if (!easy)
        return result;
    CURL *handle = easy.get();

    THeaderList headers;
    for (const char *header : RequestHeaders) {
        curl_slist *list = curl_slist_append(headers.get(), header);
        if (!list)
            return result;
        if (!headers)
            headers.reset(list);
    }

    // Set first, so that it is in place for every later option.
    char errorText[CURL_ERROR_SIZE] = {};
    TTransfer transfer { handle, stream, limits.MaxBodySize, abandon };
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
        && curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, OnProgress) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    if (!ready) {
        result.ErrorText = errorText;
        return result;
    }

    // A failure before the head leaves the transfer unopened, and a failure after it
    // ends the body where it broke off; the code only tells why.
    result.Code = curl_easy_perform(handle);
    result.ErrorText = errorText;
    curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &result.OsError);
    if (transfer.Opened)
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.HttpStatus);
    if (transfer.OutOfMemory)
        result.Outcome = TOutcome::OutOfMemory;
    else
        result.Outcome = transfer.Opened ? TOutcome::Opened : TOutcome::NotOpened;
    return result;
}

// libcurl refuses an address with a blank or a control character in it; sent
// percent-encoded, such a character reaches the server as the address meant it.
QByteArray WireAddress(const QByteArray &utf8)
{
    QByteArray wire;
    wire.reserve(utf8.size());
    for (const char c : utf8) {
        const auto code = static_cast<unsigned char>(c);
        if (code <= 0x20 || code == 0x7f) {
            constexpr char Hex[] = "0123456789ABCDEF";
            wire += '%';
            wire += Hex[code >> 4];
            wire += Hex[code & 0xf];
        } else {
            wire += c;
        }
    }
    return wire;
}

// Runs the transfer off the application's thread when that thread is the caller, so
// that its windows repaint during the wait. The local loop takes no user input: no
// handler can start, and nothing can be clicked twice, until the transfer is over.
TTransferResult TransferAndWait(const QByteArray &url, const QByteArray &agent,
    TMemoryStream &stream, const TDownloadLimits &limits)
{
    std::atomic_bool abandon = false;
    const QCoreApplication *application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread())
        return Transfer(url, agent, stream, limits, abandon);

    TTransferResult result;
    std::exception_ptr error;
    const std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            result = Transfer(url, agent, stream, limits, abandon);
        } catch (...) {
            error = std::current_exception();
        }
    }));
    QEventLoop loop;
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    while (!worker->isFinished()) {
        // An application that quits ends every local loop, and a new one returns at once
        // (-1): the transfer is then abandoned, which curl notices within a second.
        if (loop.exec(QEventLoop::ExcludeUserInputEvents) < 0) {
            abandon = true;
            break;
        }
    }
    worker->wait();
    if (error)
        std::rethrow_exception(error);
    return result;
}

TDownloadFailure FailureOf(const TTransferResult &result)
{
    if (result.TooLong)
        return TDownloadFailure::TooLong;
    switch (result.Code) {
    case CURLE_OK:
        return TDownloadFailure::None;
    case CURLE_COULDNT_CONNECT:
        return result.OsError == ECONNREFUSED ? TDownloadFailure::Refused
                                              : TDownloadFailure::Broken;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return TDownloadFailure::NotResolved;
    case CURLE_OPERATION_TIMEDOUT:
        return TDownloadFailure::TimedOut;
    case CURLE_TOO_MANY_REDIRECTS:
        return TDownloadFailure::TooManyRedirects;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_FAILED_INIT:
        return TDownloadFailure::BadAddress;
    case CURLE_ABORTED_BY_CALLBACK:
        return TDownloadFailure::Abandoned; // the one callback that aborts
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return TDownloadFailure::Broken;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return TDownloadFailure::Secure;
    default:
        return TDownloadFailure::Other;
    }
}

// "host:port" of the address, the scheme's port where it names none.
QString HostOf(const QUrl &url)
{
    QString host = url.host(QUrl::FullyEncoded);
    if (host.isEmpty())
        return host;
    if (host.contains(u':'))
        host = u'[' + host + u']';
    const int port = url.port(url.scheme() == u"https"_s ? 443 : 80);
    return host + u':' + QString::number(port);
}

// Keys go into addresses and nowhere else: the values of "key" never reach a log or a
// message, even where a server or libcurl repeats them.
QString WithoutKeys(QString text, const QUrl &url)
{
    for (const auto &[name, value] : QUrlQuery(url).queryItems(QUrl::FullyEncoded)) {
        if (name.compare(u"key"_s, Qt::CaseInsensitive) == 0 && !value.isEmpty())
            text.replace(value, u"***"_s);
    }
    return text;
}

// An error status's body that reads as one short line of text, not a page.
QString ServiceTextOf(const TTransferResult &result, const QByteArray &body, const QUrl &url)
{
    constexpr qsizetype MaxServiceText = 300;
    if (result.HttpStatus < 400 || body.size() > MaxServiceText)
        return QString();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = QString(decoder(body)).trimmed();
    if (decoder.hasError() || text.isEmpty() || text.startsWith(u'<'))
        return QString();
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control && c != u'\n' && c != u'\r' && c != u'\t')
            return QString();
    }
    return WithoutKeys(text.simplified(), url);
}

// The query of an address as sent: from its "?" to its fragment, which is not sent.
qsizetype QueryLength(QByteArrayView wire)
{
    const qsizetype question = wire.indexOf('?');
    if (question < 0)
        return 0;
    const qsizetype fragment = wire.indexOf('#', question);
    return (fragment < 0 ? wire.size() : fragment) - question - 1;
}

thread_local TDownloadReport LastReport;

} // namespace

bool DownloadUrl(const QString &url, TMemoryStream &stream, const TDownloadLimits &limits)
{
    LastReport = TDownloadReport {};
    const QByteArray wire = WireAddress(url.toUtf8());
    TTransferResult result;
    result.TooLong = QueryLength(wire) > MaxRequestHeadSize;
    // A refused address is reported by the part before its query, the only part read.
    const QUrl parsed(result.TooLong ? url.left(url.indexOf(u'?')) : url);
    if (result.TooLong)
        result.ErrorText = "The address's query is longer than a request head may be ("
            + QByteArray::number(MaxRequestHeadSize) + " bytes)";
    else
        result = TransferAndWait(wire, AgentString(), stream, limits);
    if (result.Outcome == TOutcome::OutOfMemory)
        throw ERavelinError(u"Out of memory"_s);

    TDownloadReport report;
    report.Opened = result.Outcome == TOutcome::Opened;
    report.Failure = FailureOf(result);
    report.Host = HostOf(parsed);
    report.HttpStatus = result.HttpStatus;
    if (report.Opened)
        report.ServiceText = ServiceTextOf(result, stream.Bytes(), parsed);
    if (report.Failure != TDownloadFailure::None) {
        const QString curlText = result.ErrorText.isEmpty()
            ? QString::fromUtf8(curl_easy_strerror(result.Code))
            : QString::fromUtf8(result.ErrorText);
        report.ErrorText = WithoutKeys(curlText, parsed);
        // The address without its query, which may hold a key.
        qCWarning(NetLog).noquote() << u"GET %1 failed: %2"_s.arg(
            parsed.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment),
            report.ErrorText);
    }
    LastReport = std::move(report);
    return LastReport.Opened;
}

bool DownloadUrl(const QString &url, TMemoryStream &stream)
{
    return DownloadUrl(url, stream, TDownloadLimits {});
}

const TDownloadReport &LastDownloadReport()
{
    return LastReport;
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
