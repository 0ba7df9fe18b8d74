#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <vector>

// A loopback HTTP server for tests: listens on 127.0.0.1 on a port the system picks,
// serves canned replies from its own thread and records every request it receives.

struct TRecordedRequest
{
    QByteArray RequestLine; // "GET /path?query HTTP/1.1"
    QByteArray Target; // "/path?query", byte for byte as received
    QList<QPair<QByteArray, QByteArray>> Headers;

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
};

class TTestServer
{
public:
    TTestServer();
    ~TTestServer();
    TTestServer(const TTestServer &) = delete;
    TTestServer &operator=(const TTestServer &) = delete;

    quint16 Port() const;
    QString BaseUrl() const; // "http://127.0.0.1:<port>", no trailing "/"

    // The reply for every path without a reply of its own.
    void SetReply(TTestReply reply);
    // The reply for one path (the target without its query).
    void SetReply(const QByteArray &path, TTestReply reply);

    std::vector<TRecordedRequest> Requests() const;
    void ClearRequests();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
