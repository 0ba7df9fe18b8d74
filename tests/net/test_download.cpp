/*
 * Runs DownloadUrl against servers on the loopback interface and checks what goes out on the wire,
 * what lands in the caller's stream and what the report and the log say. A test usually shapes a
 * reply, gives it to the server, downloads, then reads the recorded requests. A true result means
 * that an answer's head arrived, not that its body is whole; after a false one the stream must
 * keep its bytes and position, and a body over the cap throws. Proxy variables, the report of the
 * last download and the quit state belong to the process, so tests reset them or run in a child
 * process.
 */
#include "common/RavelinError.h"
#include "net/Download.h"
#include "net/DownloadLimits.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RefusingPort.h"
#include "tests/support/TestData.h"
#include "tests/support/TestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <curl/curl.h>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Makes the enumerations known to Qt's meta-type system, through which addColumn and QFETCH pass
// the values of a data row.
Q_DECLARE_METATYPE(TTestReply::TFraming)
Q_DECLARE_METATYPE(TDownloadFailure)

namespace {

// Low enough that the stall cases end in about a second.
TDownloadLimits QuickLimits()
{
    TDownloadLimits limits;
    // Well below the total limit, so that a stalled transfer ends by the stall rule after 1 s and
    // not by the total one after 10 s.
    limits.StallTime = 1s;
    limits.TotalTimeout = 10s;
    return limits;
}

// Bytes that a failed call must leave as they are, position included.
TMemoryStream PreviousContent()
{
    TMemoryStream stream;
    stream.Write(QByteArray(3000, 'p'));
    // Neither the start nor the end, so a call that rewinds the stream or moves to its end is
    // noticed even if the bytes are the same.
    stream.Seek(17);
    return stream;
}

void VerifyUntouched(const TMemoryStream &stream)
{
    // A failed QCOMPARE returns from this helper only. The test is marked as failed, but its
    // remaining lines still run.
    QCOMPARE(stream.Bytes(), QByteArray(3000, 'p'));
    QCOMPARE(stream.Position(), 17);
}

// Every byte value, in a length that is not a multiple of the read size.
QByteArray BinaryBody(qsizetype size)
{
    // Left unset because the loop writes each byte.
    QByteArray body(size, Qt::Uninitialized);
    // 7 is odd, so each full block of 256 bytes holds every value once, and i / 256 shifts each
    // block by one against the block before: index 0 gives 0, index 1 gives 7, index 256 gives
    // 1793 % 256 = 1. Neighbouring blocks therefore differ, and a lost or doubled block shows up
    // in a comparison.
    for (qsizetype i = 0; i < size; ++i)
        body[i] = static_cast<char>((i * 7 + i / 256) % 256);
    return body;
}

QString Url(const TTestServer &server, const char *target)
{
    // The base address has no slash at its end, so the target must bring its own.
    return server.BaseUrl() + QString::fromUtf8(target);
}

// The name a child run of this test is started under, or this executable's own.
QByteArray ExpectedAgent()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
}

// Runs one test function of this executable in a child process and fails the calling
// test, with the child's output, unless the child passes.
void RunChild(
    const QString &program, const QStringList &prefix, const char *function, const char *marker)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The marker tells the test function that it is the child. Without it the child would take the
    // parent's branch and start a child of its own, and so on.
    environment.insert(QString::fromLatin1(marker), u"1"_s);
    child.setProcessEnvironment(environment);
    // Both output channels go into one, so the readAll below also returns what the child wrote to
    // its error output.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The prefix comes before the function's name. With unshare as the program it holds the flags
    // and this executable, which gives "unshare -n <executable> UnresolvableHost"; when the
    // executable is started directly it is empty.
    child.start(program, prefix + QStringList { QString::fromLatin1(function) });
    QVERIFY2(child.waitForFinished(60'000), "the child test did not finish");
    // A QTest program exits with the number of failed tests, so 0 means none failed. The exit code
    // has a meaning only after a normal exit, hence the check of the status before it.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
        child.readAll().constData());
}

} // namespace

class TDownloadTest : public QObject
{
    Q_OBJECT

private:
    // A member of the test object, so it is set up before the first test function and outlives the
    // last one.
    TDownloadLibrary FLibrary;

private slots:
    // A proxy set in the user's environment would draw the loopback requests away from the test
    // servers. Child runs inherit the cleared environment and clear it again themselves.
    void initTestCase() { ClearProxyEnvironment(); }

    void AddressGoesOutAsUtf8_data();
    void AddressGoesOutAsUtf8();
    void RequestHeadIsExact();
    void AgentFollowsRename();
    void BodyDeliveredWhateverTheStatus_data();
    void BodyDeliveredWhateverTheStatus();
    void NoConnectionIsKept();
    void BreakAfterHeadKeepsBytesSoFar_data();
    void BreakAfterHeadKeepsBytesSoFar();
    void StallBeforeHeadFails();
    void RefusedConnectionKeepsStream();
    void RequestNotMade_data();
    void RequestNotMade();
    void OverlongQueryRefused_data();
    void OverlongQueryRefused();
    void LibcurlSendsNoOverlongHead();
    void RedirectsFollowed();
    void RedirectLimit_data();
    void RedirectLimit();
    void RedirectToOtherSchemeRefused_data();
    void RedirectToOtherSchemeRefused();
    void BodyCap_data();
    void BodyCap();
    void HostileHeads_data();
    void HostileHeads();
    void ProxyFromEnvironment();
    void UnresolvableHost();
    void FailureReportedAndLogged_data();
    void FailureReportedAndLogged();
    void ServiceTextOfAnErrorStatus_data();
    void ServiceTextOfAnErrorStatus();
    void EventsRunDuringTheWait();
    void QuittingAbandonsTheTransfer();
};

void TDownloadTest::AddressGoesOutAsUtf8_data()
{
    // The target is what the caller writes, the wire column what the server must see in the
    // request line.
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("ascii") << u"/staticmap?center=59.944265,30.306461&zoom=10&key=k-1"_s
                           << QByteArray("/staticmap?center=59.944265,30.306461&zoom=10&key=k-1");
    // Existing escapes are neither decoded nor escaped again: %2B must not turn into "+" or into
    // %252B.
    QTest::newRow("percent escapes kept")
        << u"/maps/geo?q=%D0%BB+%2B&gl=ru"_s << QByteArray("/maps/geo?q=%D0%BB+%2B&gl=ru");
    // Letters beyond ASCII go out as raw UTF-8 bytes, not as percent escapes. The space is
    // replaced here because it would be escaped as %20, which the next rows cover.
    QTest::newRow("cyrillic") << u"/maps/geo?q=улица Ленина"_s.replace(u' ', u'+')
                              << u"/maps/geo?q=улица+Ленина"_s.toUtf8();
    // In a QString this character is a surrogate pair. It must leave as one sequence of four
    // bytes, not as two of three bytes each.
    QTest::newRow("outside the BMP")
        << u"/maps/geo?q=\U0001F5FA"_s << QByteArray("/maps/geo?q=\xF0\x9F\x97\xBA");
    // A raw space would end the target early in the request line, leaving "key" after it where the
    // protocol version belongs.
    QTest::newRow("key holding a space")
        << u"/staticmap?zoom=1&key=my key"_s << QByteArray("/staticmap?zoom=1&key=my%20key");
    // A raw CR LF in the address would end the request line and let the rest be read as a header.
    // Each control character becomes its own escape, 0x7F included.
    QTest::newRow("control characters")
        << u"/a b?k=\t\x7f\r\n"_s << QByteArray("/a%20b?k=%09%7F%0D%0A");
}

void TDownloadTest::AddressGoesOutAsUtf8()
{
    QFETCH(QString, target);
    QFETCH(QByteArray, wire);
    TTestServer server;
    TMemoryStream stream;

    QVERIFY(DownloadUrl(server.BaseUrl() + target, stream));

    const auto requests = server.Requests();
    QCOMPARE(requests.size(), 1u);
    QCOMPARE(requests[0].Target, wire);
    QCOMPARE(requests[0].RequestLine, "GET " + wire + " HTTP/1.1");
}

void TDownloadTest::RequestHeadIsExact()
{
    TTestServer server;
    TMemoryStream stream;

    QVERIFY(DownloadUrl(Url(server, "/x"), stream));

    const auto requests = server.Requests();
    QCOMPARE(requests.size(), 1u);
    // The whole head is compared, so header order counts, and a header that libcurl adds by
    // default, such as Accept, would fail the test.
    QCOMPARE(requests[0].Head,
        "GET /x HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.Port())
            + "\r\nUser-Agent: " + ExpectedAgent() + "\r\nAccept-Language: ru\r\n\r\n");
}

// Run in a copy of this executable, which renames itself between two downloads.
void TDownloadTest::AgentFollowsRename()
{
    // The parent only prepares a copy and runs it. The child renames the file it runs from, which
    // must not be the real test executable.
    if (!qEnvironmentVariableIsSet("RAVELIN_RENAMED_CHILD")) {
        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        const QString copy = directory.filePath(u"first-name.bin"_s);
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        RunChild(copy, {}, "AgentFollowsRename", "RAVELIN_RENAMED_CHILD");
        return;
    }
    TTestServer server;
    TMemoryStream stream;
    QVERIFY(DownloadUrl(server.BaseUrl(), stream));

    const QString path = QCoreApplication::applicationFilePath();
    const QString renamed = QFileInfo(path).dir().filePath(u"second name.exe"_s);
    QVERIFY(QFile::rename(path, renamed));
    // The same process downloads again after the rename, so the agent has to be looked up for each
    // download and not once at the start.
    QVERIFY(DownloadUrl(server.BaseUrl(), stream));

    const auto requests = server.Requests();
    QCOMPARE(requests.size(), 2u);
    QCOMPARE(requests[0].Header("User-Agent"), "first-name.bin");
    // The space in the new name goes into the header as it is, unlike a space in an address.
    QCOMPARE(requests[1].Header("User-Agent"), "second name.exe");
}

void TDownloadTest::BodyDeliveredWhateverTheStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<TTestReply::TFraming>("framing");

    using enum TTestReply::TFraming;
    const QByteArray page = "<html><body><h1>404 Not Found</h1></body></html>\r\n";
    // An error status is still an answer: its page is delivered, and the call returns true.
    QTest::newRow("404 page") << 404 << page << ContentLength;
    QTest::newRow("500 page, chunked") << 500 << page << Chunked;
    QTest::newRow("empty") << 200 << QByteArray() << ContentLength;
    QTest::newRow("empty, chunked") << 200 << QByteArray() << Chunked;
    // Here only the end of the connection marks the end of the body, so closing right after the
    // head must count as an empty body and not as a failure.
    QTest::newRow("empty, close-delimited") << 200 << QByteArray() << CloseDelimited;
    QTest::newRow("one byte") << 200 << QByteArray("x") << ContentLength;
    // One byte below, at and above 1024, so that a slip at the edge of a block of that size shows.
    QTest::newRow("1023 bytes") << 200 << BinaryBody(1023) << ContentLength;
    QTest::newRow("1024 bytes") << 200 << BinaryBody(1024) << ContentLength;
    QTest::newRow("1025 bytes") << 200 << BinaryBody(1025) << ContentLength;
    QTest::newRow("1024 bytes, chunked") << 200 << BinaryBody(1024) << Chunked;
    QTest::newRow("1024 bytes, close-delimited") << 200 << BinaryBody(1024) << CloseDelimited;
    // 3145745 bytes; the extra 17 leave a last block that is only partly filled.
    QTest::newRow("3 MiB") << 200 << BinaryBody(3 * 1024 * 1024 + 17) << ContentLength;
    QTest::newRow("3 MiB, chunked") << 200 << BinaryBody(3 * 1024 * 1024 + 17) << Chunked;
    QTest::newRow("3 MiB, close-delimited")
        << 200 << BinaryBody(3 * 1024 * 1024 + 17) << CloseDelimited;
}

void TDownloadTest::BodyDeliveredWhateverTheStatus()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(TTestReply::TFraming, framing);
    TTestServer server;
    TTestReply reply;
    reply.Status = status;
    reply.Body = body;
    reply.Framing = framing;
    server.SetReply(reply);
    // The stream starts with 3000 bytes and the position at 17. The new body must replace all of
    // it: after the one-byte row the size is 1, with no old bytes behind.
    TMemoryStream stream = PreviousContent();

    QVERIFY(DownloadUrl(Url(server, "/page"), stream));

    QCOMPARE(stream.Size(), body.size());
    QVERIFY(stream.Bytes() == body);
    QCOMPARE(stream.Position(), body.size());
}

// Each call has its own handle and lets go of it: a connection the server would keep
// alive is closed once the call returns.
void TDownloadTest::NoConnectionIsKept()
{
    TTestServer server;
    TMemoryStream stream;
    for (int call = 0; call < 2; ++call) {
        QVERIFY(DownloadUrl(server.BaseUrl(), stream));
        // Waited for within the loop, so the first call's connection has to be gone before the
        // second call starts.
        QVERIFY(server.WaitUntilIdle(10s));
    }
    QCOMPARE(server.Requests().size(), 2u);
}

void TDownloadTest::BreakAfterHeadKeepsBytesSoFar_data()
{
    QTest::addColumn<TTestReply::TFraming>("framing");
    // -1 switches a break off, and each row sets just one of the two. The casts are needed because
    // a row's values must have exactly the column's type, and a plain 0 is an int.
    QTest::addColumn<qsizetype>("dropAfter");
    QTest::addColumn<qsizetype>("stallAfter");

    using enum TTestReply::TFraming;
    QTest::newRow("drop before the body") << ContentLength << qsizetype(0) << qsizetype(-1);
    QTest::newRow("drop after 1 byte") << ContentLength << qsizetype(1) << qsizetype(-1);
    QTest::newRow("drop after 2500 bytes") << ContentLength << qsizetype(2500) << qsizetype(-1);
    // The count is in bytes of the body: the 2500 expected in the stream include no chunk framing.
    QTest::newRow("drop inside a chunk") << Chunked << qsizetype(2500) << qsizetype(-1);
    QTest::newRow("stall before the body") << ContentLength << qsizetype(-1) << qsizetype(0);
    QTest::newRow("stall after 2500 bytes") << ContentLength << qsizetype(-1) << qsizetype(2500);
}

void TDownloadTest::BreakAfterHeadKeepsBytesSoFar()
{
    QFETCH(TTestReply::TFraming, framing);
    QFETCH(qsizetype, dropAfter);
    QFETCH(qsizetype, stallAfter);
    TTestServer server;
    TTestReply reply;
    reply.Body = BinaryBody(10'000);
    reply.Framing = framing;
    reply.DropAfter = dropAfter;
    reply.StallAfter = stallAfter;
    server.SetReply(reply);
    TMemoryStream stream = PreviousContent();

    // True although the body is cut short, since the head has arrived. The stall rows end by the 1
    // s stall limit, the drop rows when the connection closes.
    QVERIFY(DownloadUrl(server.BaseUrl(), stream, QuickLimits()));

    // The unused setting is -1, so the larger one is the break in force: max(2500, -1) keeps 2500
    // bytes, and max(0, -1) keeps none, which also means that the old 3000 bytes are gone.
    const QByteArray expected = reply.Body.left(std::max(dropAfter, stallAfter));
    QCOMPARE(stream.Size(), expected.size());
    QVERIFY(stream.Bytes() == expected);
    QCOMPARE(stream.Position(), expected.size());
}

void TDownloadTest::StallBeforeHeadFails()
{
    TTestServer server;
    TTestReply reply;
    reply.StallBeforeHead = true;
    server.SetReply(reply);
    TMemoryStream stream = PreviousContent();

    QVERIFY(!DownloadUrl(server.BaseUrl(), stream, QuickLimits()));

    VerifyUntouched(stream);
    // The request did reach the server, and exactly once: a stalled download is not tried again.
    QCOMPARE(server.Requests().size(), 1u);
}

void TDownloadTest::RefusedConnectionKeepsStream()
{
    const TRefusingPort refusing;
    TMemoryStream stream = PreviousContent();

    // A refused connection is a false result, not an exception.
    QVERIFY(!DownloadUrl(refusing.BaseUrl() + u"/"_s, stream));
    VerifyUntouched(stream);
}

void TDownloadTest::RequestNotMade_data()
{
    QTest::addColumn<QString>("url");

    QTest::newRow("empty") << QString();
    QTest::newRow("scheme only") << u"http://"_s;
    QTest::newRow("unclosed IPv6 literal") << u"http://[::1/"_s;
    // %1 stands for the test server's port and %2 for the file's path, both filled in by the test.
    // The port belongs to a live server, so a client that tried one of these schemes would find
    // something to connect to.
    QTest::newRow("ftp") << u"ftp://127.0.0.1:%1/"_s;
    QTest::newRow("gopher") << u"gopher://127.0.0.1:%1/"_s;
    QTest::newRow("dict") << u"dict://127.0.0.1:%1/d:x"_s;
    QTest::newRow("unknown scheme") << u"ravelin://127.0.0.1:%1/"_s;
    QTest::newRow("file") << u"file://%2"_s;
}

// None of these reaches the server, and a file address is not read.
void TDownloadTest::RequestNotMade()
{
    QFETCH(QString, url);
    TTestServer server;
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    // The file really exists, so the failure of the file address cannot be put down to a wrong
    // path.
    const QString secretFile = WriteTestFile(directory.filePath(u"answer.xml"_s), "<secret/>");
    TMemoryStream stream = PreviousContent();

    // The port goes in first, so a "%1" that happened to be in the directory's name would not be
    // replaced.
    QVERIFY(!DownloadUrl(
        url.replace(u"%1"_s, QString::number(server.Port())).replace(u"%2"_s, secretFile), stream));

    VerifyUntouched(stream);
    // The count is read after open connections have ended, so a request still being received is
    // not overlooked.
    QVERIFY(server.WaitUntilIdle(10s));
    QCOMPARE(server.Requests().size(), 0u);
}

void TDownloadTest::OverlongQueryRefused_data()
{
    QTest::addColumn<qsizetype>("queryLength");
    QTest::addColumn<qsizetype>("fragmentLength");
    QTest::addColumn<bool>("sent");

    // The bound is for the whole head, so 4096 bytes are left for the path, the Host line and the
    // other headers.
    QTest::newRow("within the bound") << MaxRequestHeadSize - 4096 << qsizetype(0) << true;
    QTest::newRow("a long fragment, which is not sent")
        << qsizetype(10) << 2 * MaxRequestHeadSize << true;
    // The query alone passes the bound, whatever the length of the rest of the head.
    QTest::newRow("one byte over") << MaxRequestHeadSize + 1 << qsizetype(0) << false;
    QTest::newRow("twice the bound") << 2 * MaxRequestHeadSize << qsizetype(0) << false;
}

// An address that libcurl could not send is refused at once, as nothing that reached the
// server; the report names the host and why, and the log keeps the query out.
void TDownloadTest::OverlongQueryRefused()
{
    QFETCH(qsizetype, queryLength);
    QFETCH(qsizetype, fragmentLength);
    QFETCH(bool, sent);
    TTestServer server;
    TMemoryStream stream = PreviousContent();
    const QString query = QString(queryLength, u'q');
    QString url = Url(server, "/staticmap?") + query;
    if (fragmentLength > 0)
        url += u'#' + QString(fragmentLength, u'f');
    // Created right before the call, so the line counted below comes from this download.
    TLogCapture log;

    QCOMPARE(DownloadUrl(url, stream), sent);

    const auto requests = server.Requests();
    if (sent) {
        QCOMPARE(requests.size(), 1u);
        // The target ends with the query, which also shows that the long fragment stayed behind.
        QCOMPARE(requests[0].Target, "/staticmap?" + query.toUtf8());
        return;
    }
    VerifyUntouched(stream);
    QCOMPARE(requests.size(), 0u);
    const TDownloadReport &report = LastDownloadReport();
    QCOMPARE(report.Failure, TDownloadFailure::TooLong);
    QCOMPARE(report.Host, u"127.0.0.1:%1"_s.arg(server.Port()));
    QVERIFY(!report.ErrorText.isEmpty());
    const QStringList lines = log.Lines("ravelin.net");
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines[0].contains(u"/staticmap failed"_s));
    // Four letters are enough to notice a shortened piece of the query too; the path has no such
    // run.
    QVERIFY(!lines[0].contains(u"qqqq"_s));
}

// The bound is libcurl's own: handed such an address itself, it sends nothing either.
void TDownloadTest::LibcurlSendsNoOverlongHead()
{
    TTestServer server;
    const QByteArray url
        = Url(server, "/staticmap?").toUtf8() + QByteArray(MaxRequestHeadSize + 1, 'q');
    CURLcode code = CURLE_OK;
    {
        // The inner block destroys the handle before the server is waited for. An easy handle can
        // keep its connection open after a transfer, and the wait for an idle server would then
        // run out.
        const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(
            curl_easy_init(), curl_easy_cleanup);
        QVERIFY(handle);
        QCOMPARE(curl_easy_setopt(handle.get(), CURLOPT_URL, url.constData()), CURLE_OK);
        code = curl_easy_perform(handle.get());
    }

    QVERIFY(code != CURLE_OK);
    // The connection, if one was made, went with the handle.
    QVERIFY(server.WaitUntilIdle(10s));
    QCOMPARE(server.Requests().size(), 0u);
}

void TDownloadTest::RedirectsFollowed()
{
    TTestServer server;
    TTestReply first;
    first.RedirectTo = "/second?step=2";
    // The reply set for /first also answers /first?step=1: the query plays no part in finding it.
    server.SetReply("/first", first);
    TTestReply second;
    // An absolute address, where the first redirect gives only a path; both forms have to work.
    second.RedirectTo = Url(server, "/final").toUtf8();
    second.Body = "the body of a redirect is not the answer";
    server.SetReply("/second", second);
    TTestReply final;
    final.Body = "final answer";
    server.SetReply("/final", final);
    TMemoryStream stream = PreviousContent();

    QVERIFY(DownloadUrl(Url(server, "/first?step=1"), stream));

    QCOMPARE(stream.Bytes(), QByteArray("final answer"));
    const auto requests = server.Requests();
    QCOMPARE(requests.size(), 3u);
    const QByteArray targets[] = { "/first?step=1", "/second?step=2", "/final" };
    // The headers set for the first request must be on each redirected one as well, not just on
    // the first.
    for (size_t i = 0; i < requests.size(); ++i) {
        QCOMPARE(requests[i].Target, targets[i]);
        QCOMPARE(requests[i].Header("Accept-Language"), "ru");
        QCOMPARE(requests[i].Header("User-Agent"), ExpectedAgent());
    }
}

void TDownloadTest::RedirectLimit_data()
{
    QTest::addColumn<int>("hops");
    QTest::addColumn<bool>("loop");
    QTest::addColumn<bool>("opened");

    QTest::newRow("5 redirects") << 5 << false << true;
    // The sixth answer is again a redirect, which is one too many, so /6 is never asked for and
    // the server sees six requests, as many as with 5 redirects.
    QTest::newRow("6 redirects") << 6 << false << false;
    QTest::newRow("loop") << 0 << true << false;
}

// A chain /0 -> /1 -> ... -> /hops, which answers; or /0 redirecting to itself.
void TDownloadTest::RedirectLimit()
{
    QFETCH(int, hops);
    QFETCH(bool, loop);
    QFETCH(bool, opened);
    TTestServer server;
    TTestReply hop;
    hop.RedirectTo = "/0";
    server.SetReply("/0", hop);
    // In a chain the first round replaces the self-redirect set for /0 above. With 5 hops, /0 to
    // /4 redirect and /5 has no reply of its own, so it gets the general one set below. For the
    // loop nothing is replaced.
    for (int i = 0; !loop && i < hops; ++i) {
        hop.RedirectTo = "/" + QByteArray::number(i + 1);
        server.SetReply("/" + QByteArray::number(i), hop);
    }
    TTestReply end;
    end.Body = "end of the chain";
    server.SetReply(end);
    TMemoryStream stream = PreviousContent();

    QCOMPARE(DownloadUrl(Url(server, "/0"), stream), opened);

    if (opened)
        QCOMPARE(stream.Bytes(), QByteArray("end of the chain"));
    else
        VerifyUntouched(stream);
    // The first request and at most five redirects followed.
    QCOMPARE(server.Requests().size(), opened ? size_t(hops + 1) : 6u);
}

void TDownloadTest::RedirectToOtherSchemeRefused_data()
{
    QTest::addColumn<QByteArray>("location");

    QTest::newRow("file") << QByteArray("file://%2");
    QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1:%1/");
    QTest::newRow("dict") << QByteArray("dict://127.0.0.1:%1/d:x");
}

void TDownloadTest::RedirectToOtherSchemeRefused()
{
    QFETCH(QByteArray, location);
    TTestServer server;
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString secretFile = WriteTestFile(directory.filePath(u"answer.xml"_s), "<secret/>");
    TTestReply reply;
    reply.RedirectTo = location.replace("%1", QByteArray::number(server.Port()))
                           .replace("%2", secretFile.toUtf8());
    server.SetReply(reply);
    TMemoryStream stream = PreviousContent();

    // A head did arrive, but only that of the redirect. As its target is refused there is no
    // answer, so the result is false and the stream is left alone.
    QVERIFY(!DownloadUrl(server.BaseUrl(), stream));

    VerifyUntouched(stream);
    QCOMPARE(server.Requests().size(), 1u);
}

void TDownloadTest::BodyCap_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<TTestReply::TFraming>("framing");
    QTest::addColumn<bool>("fits");

    using enum TTestReply::TFraming;
    // The cap itself is still allowed: 100000 bytes fit, 100001 do not.
    QTest::newRow("at the cap") << qsizetype(100'000) << ContentLength << true;
    QTest::newRow("one byte over") << qsizetype(100'001) << ContentLength << false;
    // Neither of these two framings states the body's length in the head, so the cap has to be
    // enforced while the bytes come in.
    QTest::newRow("over, chunked") << qsizetype(300'000) << Chunked << false;
    QTest::newRow("over, close-delimited") << qsizetype(300'000) << CloseDelimited << false;
}

void TDownloadTest::BodyCap()
{
    QFETCH(qsizetype, size);
    QFETCH(TTestReply::TFraming, framing);
    QFETCH(bool, fits);
    TTestServer server;
    TTestReply reply;
    reply.Body = BinaryBody(size);
    reply.Framing = framing;
    server.SetReply(reply);
    TDownloadLimits limits = QuickLimits();
    limits.MaxBodySize = 100'000;
    TMemoryStream stream;

    if (fits) {
        QVERIFY(DownloadUrl(server.BaseUrl(), stream, limits));
        QVERIFY(stream.Bytes() == reply.Body);
    } else {
        // Too large a body is an exception, which sets it apart from the false of an answer that
        // never came.
        QVERIFY_THROWS_EXCEPTION(ERavelinError, DownloadUrl(server.BaseUrl(), stream, limits));
        // Unlike after a false result, the stream may have changed here; the test asks only that
        // it never holds more than the cap.
        QVERIFY(stream.Size() <= limits.MaxBodySize);
    }
    // The transfer's connection went with its handle.
    QVERIFY(server.WaitUntilIdle(10s));
}

// Heads that would make a client inflate a body or hold an unbounded head: the body is
// kept as sent, never decoded, and a head beyond what libcurl holds is a failed request.
void TDownloadTest::HostileHeads_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("headArrives");

    // A zlib stream of 80 MiB of zeros, some 80 KB on the wire: past the body cap
    // if it were inflated.
    const QByteArray deflateBomb = qCompress(QByteArray(80 << 20, '\0'), 9).mid(4);
    QTest::newRow("deflate bomb") << "Content-Encoding"_ba
                                  << "deflate"_ba << deflateBomb << true;
    // A client that decoded by the header would fail on these bytes; as they are kept as sent,
    // they arrive unchanged.
    QTest::newRow("gzip named, bytes not gzip") << "Content-Encoding"_ba
                                                << "gzip"_ba << BinaryBody(2000) << true;
    // libcurl accepts a header line of up to 100 KiB, so this one passes and the next one, of 1
    // MiB, makes the request fail before a head is complete.
    QTest::newRow("header of 50 KiB")
        << "X-Padding"_ba << QByteArray(50 << 10, 'a') << BinaryBody(10) << true;
    QTest::newRow("header of 1 MiB")
        << "X-Padding"_ba << QByteArray(1 << 20, 'a') << BinaryBody(10) << false;
}

void TDownloadTest::HostileHeads()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, body);
    QFETCH(bool, headArrives);
    TTestServer server;
    TTestReply reply;
    reply.Headers = { { name, value } };
    reply.Body = body;
    server.SetReply(reply);
    TMemoryStream stream = PreviousContent();

    QCOMPARE(DownloadUrl(server.BaseUrl(), stream, QuickLimits()), headArrives);
    if (headArrives)
        QVERIFY(stream.Bytes() == body);
    else
        VerifyUntouched(stream);
}

// The request goes to the proxy named in http_proxy, which is asked for the whole
// address. The address is a loopback one that refuses connections, so a request that
// passed the proxy by would fail without leaving the machine.
void TDownloadTest::ProxyFromEnvironment()
{
    TTestServer proxy;
    TTestReply reply;
    reply.Body = "through the proxy";
    proxy.SetReply(reply);
    // Changes the environment of the whole process, which libcurl consults for each transfer.
    qputenv("http_proxy", proxy.BaseUrl().toUtf8());
    TMemoryStream stream;

    const bool result = DownloadUrl(u"http://127.0.0.2:9/staticmap?z=1"_s, stream);
    // Done before the checks, since a failed one leaves the function and later tests would then go
    // through a proxy that is gone.
    ClearProxyEnvironment();

    QVERIFY(result);
    QCOMPARE(stream.Bytes(), QByteArray("through the proxy"));
    const auto requests = proxy.Requests();
    QCOMPARE(requests.size(), 1u);
    // A proxy is sent the whole address as the target, where a server gets only the path and
    // query.
    QCOMPARE(requests[0].Target, "http://127.0.0.2:9/staticmap?z=1");
    QCOMPARE(requests[0].Header("Accept-Language"), "ru");
}

// Looking a name up may ask a name server elsewhere, so the look-up runs only in a
// network namespace that has no network at all.
void TDownloadTest::UnresolvableHost()
{
    // The child's branch, inside the namespace. The top-level name "invalid" is reserved and never
    // resolves, so the look-up must fail there as anywhere.
    if (qEnvironmentVariableIsSet("RAVELIN_NO_NETWORK")) {
        TMemoryStream stream = PreviousContent();
        QVERIFY(!DownloadUrl(u"http://map.ravelin.invalid/staticmap"_s, stream));
        VerifyUntouched(stream);
        return;
    }
    // -n alone usually needs privileges; -r adds a user namespace in which the caller is mapped to
    // root, which many systems allow to ordinary users.
    for (const QString &flags : { u"-n"_s, u"-rn"_s }) {
        QProcess probe;
        // Running "true" first finds out whether these flags work here, so that a system without
        // them leads to a skip and not to a failed child.
        probe.start(u"unshare"_s, { flags, u"true"_s });
        if (probe.waitForFinished(10'000) && probe.exitStatus() == QProcess::NormalExit
            && probe.exitCode() == 0) {
            RunChild(u"unshare"_s, { flags, QCoreApplication::applicationFilePath() },
                "UnresolvableHost", "RAVELIN_NO_NETWORK");
            return;
        }
    }
    QSKIP("no network namespace available (unshare -n), so no name is looked up");
}

void TDownloadTest::FailureReportedAndLogged_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<TDownloadFailure>("failure");

    using enum TDownloadFailure;
    QTest::newRow("refused") << u"refused"_s << false << Refused;
    QTest::newRow("stall before the head") << u"stall"_s << false << TimedOut;
    // Result and failure are separate: with the head received the call returns true, and only the
    // report tells that the body is incomplete.
    QTest::newRow("stall in the body") << u"stall body"_s << true << TimedOut;
    QTest::newRow("dropped in the body") << u"drop body"_s << true << Broken;
    QTest::newRow("redirect loop") << u"redirects"_s << false << TooManyRedirects;
    QTest::newRow("not http") << u"ftp"_s << false << BadAddress;
}

// Each failure keeps libcurl's text, logs it under ravelin.net without the address's
// query, and never lets the key out.
void TDownloadTest::FailureReportedAndLogged()
{
    QFETCH(QString, kind);
    QFETCH(bool, opened);
    QFETCH(TDownloadFailure, failure);
    // On the heap so that the refused case can destroy it. Host and address are taken from it
    // beforehand and then name a port where nobody listens any more.
    auto server = std::make_unique<TTestServer>();
    const QString host = u"127.0.0.1:"_s + QString::number(server->Port());
    // The key is a marker that is easy to search for; it must turn up neither in the log nor in
    // the report. In the redirect case the server's Location header carries it as well.
    QString url = server->BaseUrl() + u"/staticmap?zoom=1&key=secret-key-42"_s;
    TTestReply reply;
    reply.Body = BinaryBody(5000);
    if (kind == u"refused")
        server.reset();
    else if (kind == u"stall")
        reply.StallBeforeHead = true;
    else if (kind == u"stall body")
        reply.StallAfter = 100;
    else if (kind == u"drop body")
        reply.DropAfter = 100;
    else if (kind == u"redirects")
        reply.RedirectTo = "/staticmap?zoom=1&key=secret-key-42";
    else if (kind == u"ftp")
        url.replace(u"http://"_s, u"ftp://"_s);
    // Null in the refused case, where there is nothing left to answer.
    if (server)
        server->SetReply(reply);
    TMemoryStream stream;

    const TLogCapture log;
    QCOMPARE(DownloadUrl(url, stream, QuickLimits()), opened);

    const TDownloadReport &report = LastDownloadReport();
    QCOMPARE(report.Opened, opened);
    QCOMPARE(report.Failure, failure);
    QCOMPARE(report.Host, host);
    QVERIFY(!report.ErrorText.isEmpty());
    const QStringList lines = log.Lines("ravelin.net");
    QCOMPARE(lines.size(), 1);
    // Log and report must carry the same text, with the log line ending in it.
    QVERIFY2(lines[0].endsWith(u": "_s + report.ErrorText), qPrintable(lines[0]));
    QVERIFY2(lines[0].contains(u"/staticmap failed"_s), qPrintable(lines[0]));
    // Lines without a category gives the lines of all of them, so the key must not slip out under
    // another category either.
    QVERIFY(!log.Lines().join(u'\n').contains(u"secret-key-42"_s));
    QVERIFY(!report.ErrorText.contains(u"secret-key-42"_s));

    // The next call starts a report of its own.
    TTestServer good;
    // A successful call clears what the failed one left in the report; otherwise a caller would
    // show an old error after a good download.
    QVERIFY(DownloadUrl(good.BaseUrl(), stream));
    QCOMPARE(LastDownloadReport().Failure, TDownloadFailure::None);
    QCOMPARE(LastDownloadReport().HttpStatus, 200);
    QVERIFY(LastDownloadReport().ErrorText.isEmpty());
}

void TDownloadTest::ServiceTextOfAnErrorStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");

    // The line break at the end is trimmed off.
    QTest::newRow("service's 400")
        << 400 << QByteArray("marker 1 is out of range\n") << u"marker 1 is out of range"_s;
    // The break and the space after it become a single space.
    QTest::newRow("lines joined") << 500 << QByteArray("internal\r\n error\n")
                                  << u"internal error"_s;
    // The service repeats the key from the request's address, so the text shown must have it
    // masked.
    QTest::newRow("key repeated") << 403 << QByteArray("key secret-key-42 not accepted")
                                  << u"key *** not accepted"_s;
    QTest::newRow("html page") << 404 << QByteArray("<html><h1>Not Found</h1></html>") << QString();
    QTest::newRow("not an error") << 200 << QByteArray("fine") << QString();
    QTest::newRow("too long") << 400 << QByteArray(301, 'x') << QString();
    // The length is given explicitly: these are the eight bytes every PNG file begins with, and 89
    // cannot start a UTF-8 character.
    QTest::newRow("binary") << 400 << QByteArray("\x89PNG\r\n\x1a\n", 8) << QString();
    // CF announces a second byte from 80 to BF, but F0 follows, so the bytes are not UTF-8 and
    // give no text instead of a garbled one.
    QTest::newRow("not utf-8") << 400 << QByteArray("\xcf\xf0\xe8") << QString();
}

void TDownloadTest::ServiceTextOfAnErrorStatus()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    TTestServer server;
    server.SetReply(Reply(body, status));
    TMemoryStream stream;

    QVERIFY(DownloadUrl(server.BaseUrl() + u"/staticmap?key=secret-key-42"_s, stream));

    // Trimming and masking apply to the report's text only; the stream holds the body as sent.
    QVERIFY(stream.Bytes() == body);
    QCOMPARE(LastDownloadReport().HttpStatus, status);
    QCOMPARE(LastDownloadReport().ServiceText, text);
}

// The transfer runs while the caller's thread handles events: a timer fires in the
// wait until the request has arrived, and the stall ends only because the timer ends it.
void TDownloadTest::EventsRunDuringTheWait()
{
    // On the heap because the timer destroys it in mid-transfer; the address is copied out before
    // that.
    auto server = std::make_unique<TTestServer>();
    TTestReply reply;
    reply.StallBeforeHead = true;
    server->SetReply(reply);
    const QString url = server->BaseUrl();
    bool returned = false;
    bool firedDuringTheWait = false;
    QTimer timer;
    // With 0 the timer fires whenever the event loop has nothing else to do, so it checks again
    // and again for the request.
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!server->Requests().empty()) {
            // The flag is set only after DownloadUrl has returned, so this is true only if the
            // timer fired inside the call.
            firedDuringTheWait = !returned;
            // Stopped before the server goes, as another tick would call through an empty pointer.
            timer.stop();
            server.reset();
        }
    });
    timer.start();
    TMemoryStream stream = PreviousContent();
    TDownloadLimits limits;
    // Far beyond what the test needs, so the stall limit does not end the wait: closing the server
    // does, which is why Broken is expected and not TimedOut.
    limits.StallTime = 60s;

    const bool result = DownloadUrl(url, stream, limits);
    returned = true;

    QVERIFY(firedDuringTheWait);
    QVERIFY(!result);
    QCOMPARE(LastDownloadReport().Failure, TDownloadFailure::Broken);
    VerifyUntouched(stream);
}

// A program that quits during a transfer does not wait for the stall limit. Run in a
// child, since a quit application ends every later local loop of the process.
void TDownloadTest::QuittingAbandonsTheTransfer()
{
    if (!qEnvironmentVariableIsSet("RAVELIN_QUITTING_CHILD")) {
        RunChild(QCoreApplication::applicationFilePath(), {}, "QuittingAbandonsTheTransfer",
            "RAVELIN_QUITTING_CHILD");
        return;
    }
    TTestServer server;
    TTestReply reply;
    reply.StallBeforeHead = true;
    server.SetReply(reply);
    // What the window's last close comes to while the program's loop runs.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    // No event loop has run since the timer was set, so the quit comes during the wait inside
    // DownloadUrl.
    TMemoryStream stream = PreviousContent();
    TDownloadLimits limits;
    // Shorter than the 60 s that RunChild allows. A transfer that sat out the stall would come
    // back in time to fail on the reported reason, not as a child that never finished.
    limits.StallTime = 30s;

    QVERIFY(!DownloadUrl(server.BaseUrl(), stream, limits));

    QCOMPARE(LastDownloadReport().Failure, TDownloadFailure::Abandoned);
    VerifyUntouched(stream);
}

// Creates a core application without a GUI, which the timers, the child processes and
// applicationFilePath rely on.
QTEST_GUILESS_MAIN(TDownloadTest)
#include "test_download.moc"
