#include "service/HttpFront.h"

#include "service/QueryString.h"

#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The connection's own part of a request: the target exactly as it came, before
// libmicrohttpd splits and decodes it.
struct TRequestState
{
    std::string Target;
    bool HeadRead = false;
    bool Answered = false;
    // Filled by a worker while the connection is suspended.
    std::string Path;
    std::string IfNoneMatch;
    std::optional<TServiceReply> Reply;
};

std::string_view QueryOf(std::string_view target)
{
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos)
        return {};
    target.remove_prefix(question + 1);
    // A fragment is not part of the query.
    return target.substr(0, target.find('#'));
}

std::string ClientAddress(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info
        = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return "-";
    char text[INET6_ADDRSTRLEN] = "-";
    const sockaddr *address = info->client_addr;
    if (address->sa_family == AF_INET)
        inet_ntop(
            AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, text,
            sizeof text);
    return text;
}

struct THeadSize
{
    std::size_t Bytes = 0;
    std::size_t Lines = 0;
};

MHD_Result CountHeader(void *cls, MHD_ValueKind, const char *name, const char *value)
{
    auto *size = static_cast<THeadSize *>(cls);
    // As on the wire: "name: value" and the line end.
    size->Bytes += std::strlen(name) + (value ? std::strlen(value) : 0) + 4;
    ++size->Lines;
    return MHD_YES;
}

void FreeBody(void *body)
{
    delete static_cast<std::string *>(body);
}

// Answers the search budget bounds to a few milliseconds go out on the connection's own
// thread: handing them to a worker (suspend, queue, wake, resume) cost several times the
// look-up itself. Maps take tens of milliseconds and stay on the workers.
bool IsAnsweredAtOnce(std::string_view path)
{
    return path == "/health" || path == "/maps/geo";
}

bool IsAnsweredMethod(std::string_view method)
{
    return method == MHD_HTTP_METHOD_GET || method == MHD_HTTP_METHOD_HEAD;
}

std::string SocketError(int code)
{
    if (code == EADDRINUSE)
        return "address in use";
    if (code == EADDRNOTAVAIL)
        return "address not available on this machine";
    if (code == EACCES)
        return "permission denied";
    return std::strerror(code);
}

// The service's answer, or 500 when it fails.
TServiceReply ServiceAnswer(const TMapService &service, const TRequestState &state)
{
    try {
        return service.Answer({ state.Path, QueryOf(state.Target), state.IfNoneMatch });
    } catch (const std::exception &error) {
        qCWarning(ServiceLog).noquote() << "500:" << error.what();
        return { 500, "text/plain; charset=utf-8", "internal error\n", {}, "no-store" };
    }
}

} // namespace

// The threads that compute answers, apart from the threads that move bytes: a render
// never holds up the connections that share its event loop.
class THttpFront::TWorkers
{
public:
    explicit TWorkers(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i)
            FThreads.emplace_back([this] { Work(); });
    }
    ~TWorkers() { Stop(); }
    // Runs what is queued and ends the threads; later jobs are refused.
    void Stop()
    {
        {
            const std::lock_guard lock(FMutex);
            FStopping = true;
        }
        FReady.notify_all();
        for (std::thread &thread : FThreads)
            if (thread.joinable())
                thread.join();
    }
    TWorkers(const TWorkers &) = delete;
    TWorkers &operator=(const TWorkers &) = delete;

    // False once stopping: the caller runs the job itself.
    bool Submit(std::function<void()> &job)
    {
        {
            const std::lock_guard lock(FMutex);
            if (FStopping)
                return false;
            FJobs.push_back(std::move(job));
        }
        FReady.notify_one();
        return true;
    }

private:
    void Work()
    {
        std::unique_lock lock(FMutex);
        while (true) {
            FReady.wait(lock, [this] { return FStopping || !FJobs.empty(); });
            if (FJobs.empty())
                return;
            std::function<void()> job = std::move(FJobs.front());
            FJobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex FMutex;
    std::condition_variable FReady;
    std::deque<std::function<void()>> FJobs;
    bool FStopping = false;
    std::vector<std::thread> FThreads;
};

struct THttpFront::TCallbacks
{
    static void *ReadTarget(void *, const char *uri, MHD_Connection *)
    {
        try {
            auto *state = new TRequestState;
            state->Target = uri ? uri : "";
            return state;
        } catch (const std::exception &) {
            return nullptr;
        }
    }

    static void Completed(void *, MHD_Connection *, void **state, MHD_RequestTerminationCode)
    {
        delete static_cast<TRequestState *>(*state);
        *state = nullptr;
    }

    static void Log(void *, const char *format, va_list arguments)
    {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        qCDebug(ServiceLog).noquote() << "libmicrohttpd:" << QString::fromUtf8(text).trimmed();
    }

    static MHD_Result Access(void *cls, MHD_Connection *connection, const char *url,
        const char *method, const char *version, const char *, std::size_t *uploadSize,
        void **stateSlot)
    {
        try {
            return static_cast<MHD_Result>(static_cast<THttpFront *>(cls)->Answer(
                connection, url, method, version, uploadSize, stateSlot));
        } catch (const std::exception &error) {
            // Only the answer's own buffers can fail here; the connection is closed.
            qCWarning(ServiceLog).noquote() << "connection closed:" << error.what();
            return MHD_NO;
        }
    }
};

THttpFront::THttpFront(const TMapService &service, TLogSink log, THttpFrontLimits limits)
    : FService(service)
    , FLog(std::move(log))
    , FLimits(limits)
{
    // The cores the service may run on (its CPU affinity, as systemd's CPUAffinity= or
    // taskset set it), not all the machine's: more threads than those only take turns.
    const auto cores = unsigned(std::max(1, QThread::idealThreadCount()));
    if (FLimits.Threads == 0)
        FLimits.Threads = cores;
    if (FLimits.IoThreads == 0)
        FLimits.IoThreads = cores;
}

THttpFront::~THttpFront()
{
    if (FSocket >= 0)
        ::close(FSocket);
}

int THttpFront::Answer(MHD_Connection *connection, const char *url, const char *method,
    const char *version, std::size_t *uploadSize, void **stateSlot)
{
    auto *state = static_cast<TRequestState *>(*stateSlot);
    if (!state)
        return MHD_NO;
    if (state->Answered) {
        *uploadSize = 0;
        return MHD_YES;
    }

    THeadSize head;
    head.Bytes = std::strlen(method) + state->Target.size() + std::strlen(version) + 4;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &CountHeader, &head);
    const std::string_view methodName(method);
    const bool headTooLarge = head.Bytes > MaxRequestHead || head.Lines > MaxHeaderLines;
    // An answer queued in the first call, with the head just read, makes libmicrohttpd
    // close the connection: good answers wait for the second call and keep it alive.
    if (!state->HeadRead && !headTooLarge && IsAnsweredMethod(methodName)) {
        state->HeadRead = true;
        return MHD_YES;
    }
    if (*uploadSize != 0 && !headTooLarge && IsAnsweredMethod(methodName)) {
        // A body is not read: a GET has no use for one.
        *uploadSize = 0;
        return MHD_YES;
    }
    state->Answered = true;

    TServiceReply reply;
    if (state->Reply) {
        reply = std::move(*state->Reply);
    } else if (headTooLarge) {
        reply = { 431, "text/plain; charset=utf-8", "request head too large\n", {}, "no-store" };
    } else if (!IsAnsweredMethod(methodName)) {
        reply = { 405, "text/plain; charset=utf-8", "method not allowed\n", {}, "no-store" };
    } else {
        const char *ifNoneMatch = MHD_lookup_connection_value(
            connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH);
        state->Path = url ? url : "";
        state->IfNoneMatch = ifNoneMatch ? ifNoneMatch : "";
        if (IsAnsweredAtOnce(state->Path) || !FWorkers) {
            reply = ServiceAnswer(FService, *state);
        } else {
            // The connection sleeps until a worker has the answer; libmicrohttpd then
            // calls again and the answer goes out above.
            state->Answered = false;
            MHD_suspend_connection(connection);
            std::function<void()> job = [this, state, connection] {
                state->Reply = ServiceAnswer(FService, *state);
                MHD_resume_connection(connection);
            };
            if (!FWorkers->Submit(job))
                job();
            return MHD_YES;
        }
    }

    const std::size_t bodySize = reply.Body.size();
    auto *body = new std::string(std::move(reply.Body));
    MHD_Response *response = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), &FreeBody, body);
    if (!response) {
        delete body;
        return MHD_NO;
    }
    if (!reply.ContentType.empty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.ContentType.c_str());
    if (!reply.ETag.empty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_ETAG, reply.ETag.c_str());
    if (!reply.CacheControl.empty())
        MHD_add_response_header(
            response, MHD_HTTP_HEADER_CACHE_CONTROL, reply.CacheControl.c_str());
    if (reply.Status == 405)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");

    if (FLog)
        FLog(ClientAddress(connection) + " \"" + std::string(methodName) + ' '
            + MaskedTarget(state->Target) + ' ' + version + "\" " + std::to_string(reply.Status)
            + ' ' + std::to_string(bodySize));
    const MHD_Result queued = MHD_queue_response(connection, unsigned(reply.Status), response);
    MHD_destroy_response(response);
    return queued;
}

int THttpFront::Bind(const std::string &host, int port)
{
    FBindError.clear();
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (resolved != 0) {
        FBindError = gai_strerror(resolved);
        return -1;
    }
    int error = EADDRNOTAVAIL;
    int fd = -1;
    for (const addrinfo *address = found; address && fd < 0; address = address->ai_next) {
        fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
            address->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        // Lets a restart take the port while old connections linger in TIME_WAIT; unlike
        // SO_REUSEPORT it never lets a second listener share it.
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (address->ai_family == AF_INET6)
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        if (::bind(fd, address->ai_addr, address->ai_addrlen) != 0
            || ::listen(fd, SOMAXCONN) != 0) {
            error = errno;
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        FBindError = SocketError(error);
        return -1;
    }

    sockaddr_storage bound {};
    socklen_t length = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length) != 0) {
        FBindError = SocketError(errno);
        ::close(fd);
        return -1;
    }
    if (FSocket >= 0)
        ::close(FSocket);
    FSocket = fd;
    const auto *address = reinterpret_cast<const sockaddr *>(&bound);
    return ntohs(address->sa_family == AF_INET6
            ? reinterpret_cast<const sockaddr_in6 *>(address)->sin6_port
            : reinterpret_cast<const sockaddr_in *>(address)->sin_port);
}

namespace {

// Takes the connections on a thread of its own and hands each to libmicrohttpd, which
// puts it on the thread of its descriptor's number modulo the threads: connections opened
// together spread evenly. Left to accept for themselves, the threads took whatever each
// won (at 64 connections on 15 threads some held none and some three times the mean), and
// the answers of a crowded thread waited for each other.
class TAcceptor
{
public:
    TAcceptor(int listenSocket, MHD_Daemon *daemon)
        : FSocket(listenSocket)
        , FDaemon(daemon)
        , FStop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (FStop < 0)
            throw std::system_error(errno, std::generic_category(), "eventfd");
        FThread = std::thread([this] { Run(); });
    }
    ~TAcceptor()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(FStop, &one, sizeof one);
        FThread.join();
        ::close(FStop);
    }
    TAcceptor(const TAcceptor &) = delete;
    TAcceptor &operator=(const TAcceptor &) = delete;

private:
    void Run()
    {
        pollfd ready[2] = { { FSocket, POLLIN, 0 }, { FStop, POLLIN, 0 } };
        bool outOfDescriptors = false;
        while (true) {
            ready[0].revents = ready[1].revents = 0;
            // Out of descriptors or memory, the connection waits in the backlog until some
            // are free: only the stop is watched meanwhile, since that connection would
            // end every wait at once and the thread would spin on it.
            const int polled = outOfDescriptors ? ::poll(&ready[1], 1, 100) : ::poll(ready, 2, -1);
            if (polled < 0 && errno != EINTR)
                return;
            if (ready[1].revents != 0)
                return;
            outOfDescriptors = false;
            while (true) {
                sockaddr_storage address {};
                socklen_t length = sizeof address;
                const int client = ::accept4(FSocket, reinterpret_cast<sockaddr *>(&address),
                    &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (client >= 0) {
                    // It closes the socket itself when beyond a limit.
                    MHD_add_connection(
                        FDaemon, client, reinterpret_cast<sockaddr *>(&address), length);
                    continue;
                }
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                outOfDescriptors
                    = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
                break;
            }
        }
    }

    int FSocket;
    MHD_Daemon *FDaemon;
    int FStop;
    std::thread FThread;
};

} // namespace

bool THttpFront::Serve()
{
    std::unique_lock lock(FMutex);
    if (FStopped)
        return true;
    if (FSocket < 0)
        return false;
    auto workers = std::make_unique<TWorkers>(FLimits.Threads);
    FWorkers = workers.get();
    MHD_Daemon *daemon = MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC
            | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG | MHD_USE_NO_LISTEN_SOCKET,
        0, nullptr, nullptr, &TCallbacks::Access, this, MHD_OPTION_EXTERNAL_LOGGER,
        &TCallbacks::Log, this, MHD_OPTION_THREAD_POOL_SIZE,
        FLimits.IoThreads > 1 ? FLimits.IoThreads : 0U, MHD_OPTION_CONNECTION_LIMIT,
        FLimits.Connections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, FLimits.ConnectionsPerAddress,
        MHD_OPTION_CONNECTION_TIMEOUT, FLimits.IdleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        FLimits.ConnectionMemory, MHD_OPTION_URI_LOG_CALLBACK, &TCallbacks::ReadTarget, this,
        MHD_OPTION_NOTIFY_COMPLETED, &TCallbacks::Completed, this, MHD_OPTION_END);
    if (!daemon) {
        FWorkers = nullptr;
        return false;
    }
    std::optional<TAcceptor> acceptor;
    try {
        acceptor.emplace(FSocket, daemon);
    } catch (const std::exception &error) {
        qCWarning(ServiceLog).noquote() << "cannot take connections:" << error.what();
        workers->Stop();
        MHD_stop_daemon(daemon);
        FWorkers = nullptr;
        return false;
    }
    // Waiting under the same lock as Stop() sets the flag: no stop is missed, however
    // early it comes.
    FStopChanged.wait(lock, [this] { return FStopped; });
    lock.unlock();
    acceptor.reset();
    // Connections that come now are refused instead of waiting in the backlog for nobody.
    ::close(FSocket);
    FSocket = -1;
    // Every suspended connection is resumed before the daemon stops: the workers finish
    // what they hold, and later requests are answered on the spot.
    workers->Stop();
    MHD_stop_daemon(daemon);
    FWorkers = nullptr;
    return true;
}

void THttpFront::Stop()
{
    {
        const std::lock_guard lock(FMutex);
        FStopped = true;
    }
    FStopChanged.notify_all();
}
