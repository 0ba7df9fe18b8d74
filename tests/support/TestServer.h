#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <memory>
#include <vector>

// A loopback HTTP server for tests: listens on 127.0.0.1 on a port the system picks,
// serves canned replies from its own threads and records every request it receives.
// A request is recorded before its reply goes out, so a client call that has returned
// finds its request in Requests(). Destroying the server ends every connection,
// stalled ones included, without waiting for the clients.

struct TRecordedRequest
{
    QByteArray RequestLine; // "GET /path?query HTTP/1.1"
    QByteArray Target; // "/path?query", byte for byte as received
    QList<QPair<QByteArray, QByteArray>> Headers; // in the order received, values trimmed
    QByteArray Head; // the whole request head as received, blank line included

    // The value of the first header of that name (case-insensitive), or a null array.
    QByteArray Header(const QByteArray &name) const;
};

struct TTestReply
{
    enum class TFraming { ContentLength, Chunked, CloseDelimited };

    int Status = 200;
    QByteArray Body;
    TFraming Framing = TFraming::ContentLength;
    QList<QPair<QByteArray, QByteArray>> Headers; // extra response headers
    QByteArray RedirectTo; // when set: status 302 with this Location
    qsizetype DropAfter = -1; // close the connection after this many body bytes
    bool StallBeforeHead = false; // accept the request, then send nothing
    qsizetype StallAfter = -1; // send this many body bytes, then nothing more
    // Hold the reply back this long after the request has come, as a slow upstream does.
    std::chrono::milliseconds Delay { 0 };
};

// A plain reply: that body with that status.
inline TTestReply Reply(QByteArray body, int status = 200)
{
    TTestReply reply;
    reply.Status = status;
    reply.Body = std::move(body);
    return reply;
}

class TTestServer
{
public:
    // Throws std::runtime_error when no loopback socket can be opened.
    TTestServer();
    ~TTestServer();
    TTestServer(const TTestServer &) = delete;
    TTestServer &operator=(const TTestServer &) = delete;

    quint16 Port() const;
    QString BaseUrl() const; // "http://127.0.0.1:<port>", no trailing "/"

    // The reply for every path without a reply of its own; at first a 200 with no body.
    void SetReply(TTestReply reply);
    // The reply for one path (the target without its query).
    void SetReply(const QByteArray &path, TTestReply reply);

    std::vector<TRecordedRequest> Requests() const;
    // The most connections that were open at one time since the server started.
    int MostOpenConnections() const;
    void ClearRequests();

    // Waits until every connection accepted is closed by either side; false when the
    // time-out passes first.
    bool WaitUntilIdle(std::chrono::milliseconds timeout) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// Unsets the proxy variables that libcurl reads, so that test requests go straight to
// the loopback server whatever the environment of the test run.
void ClearProxyEnvironment();
