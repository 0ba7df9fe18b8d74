/*
 * Opens a raw socket to a loopback test server, leaves the connection in one of several
 * half-finished states, lets the server go out of scope and then reads until the stream ends. The
 * data rows choose the bytes sent and where the reply stalls. The client descriptor is opened
 * before the server's scope and read after it, so the end of the stream can be put down to the
 * server's destruction.
 */
#include "tests/support/TestServer.h"

#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// The server's own promise that the download tests lean on: destroying it lets go of
// every client at once, whatever state the client's connection is in.
class TTestServerTest : public QObject
{
    Q_OBJECT

private slots:
    void DestructionReleasesClients_data();
    void DestructionReleasesClients();
};

void TTestServerTest::DestructionReleasesClients_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("stallBeforeHead");
    QTest::addColumn<qsizetype>("stallAfter");

    const QByteArray get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    QTest::newRow("connected, no request") << QByteArray() << false << qsizetype(-1);
    QTest::newRow("half a request head") << QByteArray("GET / HT") << false << qsizetype(-1);
    QTest::newRow("kept alive after a reply") << get << false << qsizetype(-1);
    QTest::newRow("stalled before the head") << get << true << qsizetype(-1);
    QTest::newRow("stalled in the body") << get << false << qsizetype(3);
}

void TTestServerTest::DestructionReleasesClients()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, stallBeforeHead);
    QFETCH(qsizetype, stallAfter);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    {
        TTestServer server;
        TTestReply reply;
        reply.Body = "0123456789";
        reply.StallBeforeHead = stallBeforeHead;
        reply.StallAfter = stallAfter;
        server.SetReply(reply);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(server.Port());
        QVERIFY(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        // An empty request sends nothing and returns 0, which equals its size. MSG_NOSIGNAL makes
        // a closed peer an error here, not a SIGPIPE that ends the test process.
        QCOMPARE(::send(fd, request.constData(), request.size(), MSG_NOSIGNAL), request.size());
    }
    // Whatever the server sent before it went, the stream then ends (or is reset).
    char buffer[256];
    // Starts at 1 to enter the loop; 0 (closed) or -1 (reset) ends it.
    ssize_t got = 1;
    while (got > 0) {
        // The blocking recv could hang, so poll bounds the wait before it.
        pollfd readable { fd, POLLIN, 0 };
        QVERIFY2(::poll(&readable, 1, 10'000) == 1, "the connection outlived the server");
        got = ::recv(fd, buffer, sizeof buffer, 0);
    }
    ::close(fd);
}

QTEST_GUILESS_MAIN(TTestServerTest)
#include "test_test_server.moc"
