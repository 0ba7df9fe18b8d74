/*
 * Serves canned HTTP replies on loopback: one thread accepts, and one thread per connection reads
 * request heads, records them and sends the reply set for the path. The sockets are non-blocking,
 * and the threads' socket waits and delays also poll the read end of a wake pipe, so a single byte
 * written there ends them. One mutex guards the replies, the recorded requests and the connection
 * counts, which the test's thread shares with the server's. On destruction the wake byte comes
 * first, then the joins, and only then are the listening socket and the pipe closed.
 */
#include "tests/support/TestServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A request head larger than this is not a request any test makes.
constexpr qsizetype MaxHeadSize = 1024 * 1024;
// Smaller than a client's read buffer and not a divisor of it, so chunk and read
// boundaries do not line up.
constexpr qsizetype ChunkSize = 700;

// Reads errno, so it has to follow the failed system call directly.
[[noreturn]] void ThrowSystemError(const char *what)
{
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Waits until fd is ready for events or the wake descriptor fires; false on wake-up
// or a poll failure.
bool WaitFor(int fd, short events, int wakeFd)
{
    pollfd fds[2] = { { fd, events, 0 }, { wakeFd, POLLIN, 0 } };
    while (true) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // The wake pipe is checked before fd, so a stop wins even when fd is ready too.
        if (ready < 0 || fds[1].revents != 0)
            return false;
        // This may also be POLLERR or POLLHUP, which poll reports unasked; the caller's next recv
        // or send then finds the error or the end of the stream.
        if (fds[0].revents != 0)
            return true;
    }
}

// Waits out the time; false when the wake descriptor fires first.
bool WaitForWakeOrTimeout(int wakeFd, std::chrono::milliseconds timeout)
{
    // A fixed end time keeps a wait that signals interrupt from starting over at full length.
    const auto end = std::chrono::steady_clock::now() + timeout;
    pollfd wake { wakeFd, POLLIN, 0 };
    while (true) {
        // The cast drops fractions: with 0.6 ms left the count is 0 and the wait is over.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        const int ready = ::poll(&wake, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        // Zero means that poll timed out; the loop then checks the clock again. Anything else is a
        // wake-up or a failure.
        if (ready != 0)
            return false;
    }
}

bool SendAll(int fd, const char *data, qsizetype size, int wakeFd)
{
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error instead of a SIGPIPE that would end the test process.
        const ssize_t sent = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            size -= sent;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!WaitFor(fd, POLLOUT, wakeFd))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

bool SendAll(int fd, const QByteArray &bytes, int wakeFd)
{
    return SendAll(fd, bytes.constData(), bytes.size(), wakeFd);
}

// Reads into pending; false at the end of the stream, on an error or on wake-up.
bool ReadMore(int fd, QByteArray &pending, int wakeFd)
{
    char buffer[4096];
    while (true) {
        // Reads first and waits only when nothing is there, so bytes that have already arrived are
        // taken without a poll.
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            pending.append(buffer, got);
            return true;
        }
        if (got == 0)
            return false;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (!WaitFor(fd, POLLIN, wakeFd))
            return false;
    }
}

// Takes the next request head (through its blank line) off the front of pending,
// reading as needed.
std::optional<QByteArray> ReadHead(int fd, QByteArray &pending, int wakeFd)
{
    while (true) {
        // Bytes after the blank line stay in pending for the next call, so requests sent back to
        // back are served in turn. No request body is read: its bytes would count as the start of
        // the next head.
        const qsizetype end = pending.indexOf("\r\n\r\n");
        if (end >= 0) {
            QByteArray head = pending.left(end + 4);
            pending.remove(0, end + 4);
            return head;
        }
        // An oversized head ends the connection without a reply. The size is checked before each
        // read, so pending can pass the limit by at most one read.
        if (pending.size() > MaxHeadSize || !ReadMore(fd, pending, wakeFd))
            return std::nullopt;
    }
}

// Discards what the client sends until it closes the connection or the server stops.
void WaitForClientClose(int fd, int wakeFd)
{
    QByteArray ignored;
    while (ReadMore(fd, ignored, wakeFd))
        ignored.clear();
}

// Expects a head that ends in its blank line, as ReadHead returns it: the last four bytes are cut
// off unchecked.
TRecordedRequest ParseHead(const QByteArray &head)
{
    TRecordedRequest request;
    request.Head = head;
    const QList<QByteArray> lines = head.left(head.size() - 4).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        if (i == 0) {
            request.RequestLine = line;
            const QList<QByteArray> parts = line.split(' ');
            // A request line without a second part leaves Target empty; such a request is still
            // recorded and answered.
            if (parts.size() >= 2)
                request.Target = parts[1];
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.Headers.append({ line.left(colon), line.mid(colon + 1).trimmed() });
    }
    return request;
}

QByteArray ReasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

QByteArray ResponseHead(const TTestReply &reply)
{
    // Tests for null, not empty: an empty but non-null RedirectTo still redirects. A redirect
    // overrides Status but keeps the body and its framing.
    const bool redirect = !reply.RedirectTo.isNull();
    const int status = redirect ? 302 : reply.Status;
    QByteArray head
        = "HTTP/1.1 " + QByteArray::number(status) + ' ' + ReasonPhrase(status) + "\r\n";
    if (redirect)
        head += "Location: " + reply.RedirectTo + "\r\n";
    switch (reply.Framing) {
    case TTestReply::TFraming::ContentLength:
        // Gives the length of the whole body even when the reply will be cut short, which is how
        // the client can tell that bytes are missing.
        head += "Content-Length: " + QByteArray::number(reply.Body.size()) + "\r\n";
        break;
    case TTestReply::TFraming::Chunked:
        head += "Transfer-Encoding: chunked\r\n";
        break;
    case TTestReply::TFraming::CloseDelimited:
        head += "Connection: close\r\n";
        break;
    }
    // These are added to the lines above and replace none of them.
    for (const auto &[name, value] : reply.Headers)
        head += name + ": " + value + "\r\n";
    return head + "\r\n";
}

// The body bytes [0, count) as they go on the wire. A chunk that the count cuts short
// keeps the size line of the whole chunk, so the client sees a transfer broken off
// inside a chunk.
QByteArray WireBody(const TTestReply &reply, qsizetype count)
{
    if (reply.Framing != TTestReply::TFraming::Chunked)
        return reply.Body.left(count);
    QByteArray wire;
    // With a body of 1000 bytes and a count of 800, the first chunk goes out whole as "2bc" and
    // 700 bytes. The second announces "12c" (300) but carries only 100 bytes and no closing line
    // break.
    for (qsizetype at = 0; at < count; at += ChunkSize) {
        const qsizetype chunk = std::min(ChunkSize, reply.Body.size() - at);
        wire += QByteArray::number(chunk, 16) + "\r\n";
        wire += reply.Body.mid(at, std::min(chunk, count - at));
        if (at + chunk <= count)
            wire += "\r\n";
    }
    // The end marker goes out only with a complete body; an empty body consists of this marker
    // alone.
    if (count == reply.Body.size())
        wire += "0\r\n\r\n";
    return wire;
}

} // namespace

QByteArray TRecordedRequest::Header(const QByteArray &name) const
{
    for (const auto &[headerName, value] : Headers) {
        if (headerName.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QByteArray();
}

// The state that the server's threads work on through a plain pointer, so it must outlive them.
// The descriptors and Port are set before the acceptor starts and stay unchanged while threads
// run, so they are read without the lock.
struct TTestServer::TImpl
{
    int ListenFd = -1;
    int WakeRead = -1; // readable once the server stops; never read
    int WakeWrite = -1;
    quint16 Port = 0;

    mutable std::mutex Mutex;
    mutable std::condition_variable ConnectionClosed;
    TTestReply DefaultReply;
    std::map<QByteArray, TTestReply> Replies;
    std::vector<TRecordedRequest> Requests;
    int OpenConnections = 0;
    int MostOpenConnections = 0;
    // Finished threads stay in this list until the server is destroyed, which joins them all.
    std::vector<std::thread> Connections;
    std::thread Acceptor;

    ~TImpl();
    void AcceptLoop();
    void Serve(int fd);
    // False when the connection is to be closed after this reply.
    bool Reply(int fd, const TTestReply &reply);
    TTestReply ReplyFor(const QByteArray &target) const;
};

// Also runs when the TTestServer constructor throws halfway; descriptors not yet opened are still
// -1 and are skipped.
TTestServer::TImpl::~TImpl()
{
    for (const int fd : { ListenFd, WakeRead, WakeWrite }) {
        if (fd >= 0)
            ::close(fd);
    }
}

void TTestServer::TImpl::AcceptLoop()
{
    while (WaitFor(ListenFd, POLLIN, WakeRead)) {
        // The listening socket is non-blocking, so if the client has vanished since the poll this
        // fails instead of hanging.
        const int fd = ::accept4(ListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // As web servers do: otherwise the last segment of a reply on a kept-alive
        // connection waits for the client's delayed acknowledgement.
        const int noDelay = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        std::lock_guard lock(Mutex);
        // Counted before the connection's thread exists, so the decrement in Serve cannot come
        // first.
        MostOpenConnections = std::max(MostOpenConnections, ++OpenConnections);
        Connections.emplace_back([this, fd] { Serve(fd); });
    }
}

TTestReply TTestServer::TImpl::ReplyFor(const QByteArray &target) const
{
    // A target of "/a?x=1" looks up "/a". The reply is returned as a copy, so a later SetReply
    // cannot change one that is being sent.
    const qsizetype query = target.indexOf('?');
    const QByteArray path = query < 0 ? target : target.left(query);
    std::lock_guard lock(Mutex);
    const auto found = Replies.find(path);
    return found != Replies.end() ? found->second : DefaultReply;
}

void TTestServer::TImpl::Serve(int fd)
{
    QByteArray pending;
    while (const std::optional<QByteArray> head = ReadHead(fd, pending, WakeRead)) {
        TRecordedRequest request = ParseHead(*head);
        // ReplyFor takes Mutex itself, so it must be called without the lock held. The reply is
        // chosen before the request is recorded: once a test sees the request, SetReply affects
        // only later ones.
        const TTestReply reply = ReplyFor(request.Target);
        {
            // The lock is released before Reply, which may stall for long and would otherwise
            // block the other connections and the test.
            std::lock_guard lock(Mutex);
            Requests.push_back(std::move(request));
        }
        if (!Reply(fd, reply))
            break;
    }
    ::close(fd);
    // Counted down after the close, so when WaitUntilIdle returns true the sockets are really
    // closed.
    std::lock_guard lock(Mutex);
    --OpenConnections;
    ConnectionClosed.notify_all();
}

bool TTestServer::TImpl::Reply(int fd, const TTestReply &reply)
{
    // This takes precedence over Delay and the cut-off settings.
    if (reply.StallBeforeHead) {
        WaitForClientClose(fd, WakeRead);
        return false;
    }
    if (reply.Delay.count() > 0 && !WaitForWakeOrTimeout(WakeRead, reply.Delay))
        return false;
    const qsizetype bodySize = reply.Body.size();
    // Only an offset inside the body cuts it: for 10 bytes, 0 to 9 do, while -1 and 10 send
    // everything. An empty body is therefore never cut.
    const auto cut = [&](qsizetype at) { return at >= 0 && at < bodySize; };
    qsizetype count = bodySize;
    if (cut(reply.DropAfter))
        count = reply.DropAfter;
    // The smaller offset wins: DropAfter 3 with StallAfter 5 drops after 3 bytes. If both are
    // equal, the check below makes it a stall.
    if (cut(reply.StallAfter))
        count = std::min(count, reply.StallAfter);

    if (!SendAll(fd, ResponseHead(reply) + WireBody(reply, count), WakeRead))
        return false;
    if (count < bodySize && count == reply.StallAfter) {
        WaitForClientClose(fd, WakeRead);
        return false;
    }
    if (count < bodySize || reply.Framing == TTestReply::TFraming::CloseDelimited) {
        // Half-close first, so that no unread request byte turns the close into a reset
        // that could destroy body bytes still on their way.
        ::shutdown(fd, SHUT_WR);
        WaitForClientClose(fd, WakeRead);
        return false;
    }
    return true;
}

TTestServer::TTestServer()
    : FImpl(std::make_unique<TImpl>())
{
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0)
        ThrowSystemError("pipe2");
    FImpl->WakeRead = wake[0];
    FImpl->WakeWrite = wake[1];

    FImpl->ListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (FImpl->ListenFd < 0)
        ThrowSystemError("socket");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(FImpl->ListenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(FImpl->ListenFd, SOMAXCONN) != 0
        || ::getsockname(FImpl->ListenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        ThrowSystemError("listen on 127.0.0.1");
    FImpl->Port = ntohs(address.sin_port);
    // Started last, because the thread uses the descriptors set above at once.
    FImpl->Acceptor = std::thread([impl = FImpl.get()] { impl->AcceptLoop(); });
}

TTestServer::~TTestServer()
{
    if (FImpl->WakeWrite >= 0) {
        // Nobody reads this byte, so the pipe stays readable for every thread, including one that
        // starts to wait later.
        const char stop = 's';
        [[maybe_unused]] const ssize_t written = ::write(FImpl->WakeWrite, &stop, 1);
    }
    // No lock is held during the joins, since each connection thread needs Mutex on its way out.
    if (FImpl->Acceptor.joinable())
        FImpl->Acceptor.join();
    // The acceptor has ended, so the list no longer grows.
    for (std::thread &connection : FImpl->Connections)
        connection.join();
}

quint16 TTestServer::Port() const
{
    return FImpl->Port;
}

QString TTestServer::BaseUrl() const
{
    return u"http://127.0.0.1:"_s + QString::number(FImpl->Port);
}

void TTestServer::SetReply(TTestReply reply)
{
    std::lock_guard lock(FImpl->Mutex);
    FImpl->DefaultReply = std::move(reply);
}

// The path must be given without a query, as lookups cut the target at "?". A second call for the
// same path replaces the first reply.
void TTestServer::SetReply(const QByteArray &path, TTestReply reply)
{
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Replies[path] = std::move(reply);
}

std::vector<TRecordedRequest> TTestServer::Requests() const
{
    std::lock_guard lock(FImpl->Mutex);
    // Returns a copy, which the caller can walk while the server goes on recording.
    return FImpl->Requests;
}

void TTestServer::ClearRequests()
{
    std::lock_guard lock(FImpl->Mutex);
    // Leaves the connection counts alone, so MostOpenConnections still covers the whole run.
    FImpl->Requests.clear();
}

int TTestServer::MostOpenConnections() const
{
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->MostOpenConnections;
}

bool TTestServer::WaitUntilIdle(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(FImpl->Mutex);
    // The wait releases Mutex, which lets Serve count down. The condition is tested first, so a
    // server with no open connection returns true at once.
    return FImpl->ConnectionClosed.wait_for(
        lock, timeout, [this] { return FImpl->OpenConnections == 0; });
}

// unsetenv is not thread-safe, so call this before other threads may read the environment.
void ClearProxyEnvironment()
{
    for (const char *name : { "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
             "ALL_PROXY", "no_proxy", "NO_PROXY" })
        ::unsetenv(name);
}
