/*
 * Tests the HTTP side of the map service inside the test process, over small fake data.
 * TRunningService binds a front to a free port, serves from its own thread and gathers the log
 * lines; stopping and joining that thread is its destructor's work. Requests reach it in three
 * ways: through the program's own map and geocoder code, through httplib, and through TRawClient,
 * which writes bytes straight to a socket. Tests of starting and stopping build a THttpFront
 * themselves and follow its order: Bind, then Serve, which blocks until Stop.
 */
#include "features/map/StaticMap.h"
#include "features/reverse/XmlTree.h"
#include "features/search/Places.h"
#include "net/GeocoderRequests.h"
#include "net/ServiceSettings.h"
#include "service/HttpFront.h"
#include "tests/support/FakeMapData.h"

#include <QtTest>

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The service on 127.0.0.1 with a port the system picks, over small fake data, serving
// from its own thread until destroyed.
class TRunningService
{
public:
    // With an empty set of keys the service answers whatever key a request brings, or none.
    explicit TRunningService(std::set<QString> keys = {}, TDataDigest dataDigest = "digest-1",
        THttpFrontLimits limits = {})
        : FService(FData, FPlaces, std::move(keys), nullptr, std::move(dataDigest))
        , FFront(
              FService,
              [this](const std::string &line) {
                  // The front calls this from its serving side while the test reads the log in
                  // Log, so both hold the mutex.
                  const std::lock_guard lock(FLogMutex);
                  FLog.push_back(line);
                  FLogGrew.notify_all();
              },
              limits)
    {
        // The fake data is filled before the serving thread starts, so no request can find it half
        // filled and it needs no lock.
        FData.Layers[TMapLayer::Land] = { RectangleShape(20, 50, 40, 70) };
        // The tests rely on the order, names and coordinates of these places: the search answer
        // must list them just so.
        FPlaces.Places = { FoundPlace(u"Тестоград"_s, u"Тестовская область"_s, 59.93863, 30.31413),
            FoundPlace(u"Тестово"_s, u"Другая область"_s, -33.5, -70.25) };
        // The second place has no name of its own, only a region; its address must then begin with
        // the region and not with a comma.
        FPlaces.PointPlaces = { FoundPlace(u"Тестоград"_s, u"Тестовская область"_s, 59.9, 30.3),
            FoundPlace(QString(), u"Тестовская область"_s, 60, 31) };
        // Port 0 leaves the choice to the system, and Bind returns the port it got.
        Port = FFront.Bind("127.0.0.1", 0);
        // After a failed Bind no thread is started; the test sees it by a port that is not above
        // 0.
        if (Port > 0)
            FServing = std::thread([this] { FFront.Serve(); });
    }
    ~TRunningService()
    {
        // Stop has to come before join, as Serve returns only once it is told to stop. It may even
        // come before the thread has entered Serve, a case that StopRacesServing covers.
        FFront.Stop();
        if (FServing.joinable())
            FServing.join();
    }

    // The log once it has `lines` lines, or as it stands after ten seconds: the server
    // writes a request's line after its answer is on the way, so the client may be first.
    std::vector<std::string> Log(std::size_t lines) const
    {
        // The wait releases the mutex while it sleeps, so that the server can add lines meanwhile.
        std::unique_lock lock(FLogMutex);
        FLogGrew.wait_for(lock, std::chrono::seconds(10), [&] { return FLog.size() >= lines; });
        // The copy is made while the lock is held, so the caller can walk through it while the
        // server goes on logging.
        return FLog;
    }

    // Each call opens a connection of its own. The result converts to false when no answer came,
    // so tests check it before they look inside.
    httplib::Result Get(const std::string &target) const
    {
        httplib::Client client("127.0.0.1", Port);
        return client.Get(target.c_str());
    }

    QString Url() const { return u"http://127.0.0.1:%1"_s.arg(Port); }

    int Port = -1;

private:
    // Members are built in this order and destroyed in reverse. The data comes before the service
    // and the service before the front, and the log with its mutex also precedes the front, whose
    // log function uses them.
    TFakeMapData FData;
    TFakePlaceIndex FPlaces;
    TMapService FService;
    // Mutable because Log is const but has to lock and wait.
    mutable std::mutex FLogMutex;
    mutable std::condition_variable FLogGrew;
    std::vector<std::string> FLog;
    THttpFront FFront;
    std::thread FServing;
};

// A client socket of our own, for what an HTTP client library will not send: partial,
// pipelined and over-long heads. Every receive gives up after ten seconds.
class TRawClient
{
public:
    explicit TRawClient(int port)
        : FSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        // The braces set the whole address to zero before the fields are filled in.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        // Port and address go into the structure in network byte order.
        address.sin_port = htons(std::uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Ten seconds and no microseconds. The limit is set before connecting, so it holds for
        // every receive.
        const timeval limit { 10, 0 };
        setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        Connected
            = ::connect(FSocket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }
    ~TRawClient() { ::close(FSocket); }
    // A copy would close the same descriptor a second time.
    TRawClient(const TRawClient &) = delete;
    TRawClient &operator=(const TRawClient &) = delete;

    // False once the service has closed the connection.
    bool Send(std::string_view bytes)
    {
        // The system may take only part of the bytes in one call, so the rest is sent again until
        // nothing is left.
        while (!bytes.empty()) {
            // Without MSG_NOSIGNAL, writing to a connection that the service has closed would
            // raise SIGPIPE and end the whole test program. A send just after the close can still
            // succeed, because it only fills the local buffer.
            const ssize_t sent = ::send(FSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(std::size_t(sent));
        }
        return true;
    }

    // Everything until the service closes the connection (or the time-out).
    std::string ReadAll()
    {
        std::string received;
        char buffer[65536];
        ssize_t got = 0;
        // A result of 0 means that the other side has closed, and -1 an error or the time-out;
        // both end the loop and keep what has arrived.
        while ((got = ::recv(FSocket, buffer, sizeof buffer, 0)) > 0)
            received.append(buffer, std::size_t(got));
        // A reset counts as closed too: the system sends one when a socket is closed while bytes
        // from the client are still unread in it. A time-out leaves a different errno, so Closed
        // stays false.
        Closed = got == 0 || (got < 0 && errno == ECONNRESET);
        return received;
    }

    bool Connected = false;
    // After ReadAll: the service closed the connection (rather than the time-out ending it).
    bool Closed = false;

private:
    // Owned by this object alone and closed in the destructor.
    int FSocket;
};

// The status lines of the answers in what a connection received, in order.
std::vector<std::string> StatusLines(const std::string &received)
{
    // Takes the text from each "HTTP/1.1 " up to the end of its line, without the line break:
    // "HTTP/1.1 200 OK". A body that held these characters would be counted as well, so the
    // requests used here must not produce one.
    std::vector<std::string> lines;
    for (std::size_t at = received.find("HTTP/1.1 "); at != std::string::npos;
         at = received.find("HTTP/1.1 ", at + 1))
        lines.push_back(received.substr(at, received.find("\r\n", at) - at));
    return lines;
}

// Reads the memory that this process holds in RAM from Linux's /proc. The second number in statm
// counts resident pages: 5000 pages of 4096 bytes make 20480000 bytes.
std::size_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * std::size_t(sysconf(_SC_PAGESIZE));
}

// Points the program's own request code at a running service. GetStaticMap and LoadGeocoderAnswer
// take no address, so a test calls this before them; the same key goes into both kinds of request.
void UseService(const TRunningService &service, const QString &key)
{
    TServiceSettings settings;
    settings.ServiceUrl = service.Url();
    settings.StaticMapKey = key;
    settings.GeocoderKey = key;
    UseServiceSettings(settings);
}

} // namespace

// Tests share no service: each builds what it needs on a port of its own. What does outlast a test
// is process-wide, namely the service settings and the raised descriptor limit.
class TServiceHttpTest : public QObject
{
    Q_OBJECT

private slots:
    void Health();
    void ProgramReadsTheMaps();
    void ProgramReadsTheSearchAnswer();
    void ProgramReadsTheReverseAnswer();
    void RefusalsOverHttp_data();
    void RefusalsOverHttp();
    void KeysOverHttp();
    void LogMasksKeys();
    void ConcurrentRequests();
    void StopBeforeServing();
    void StopRacesServing();
    void StoppedFrontRefusesConnections();
    void SlowAndIdleClientsLeaveHealthAnswering();
    void HeadBounds_data();
    void HeadBounds();
    void HugeHeadLeavesMemoryAlone();
    void PipelinedRequestsAnsweredInOrder();
    void PortInUseIsRefused();
    void LimitsCloseWhatIsBeyondThem();
    void CacheHeaders();
};

void TServiceHttpTest::Health()
{
    const TRunningService service;
    QVERIFY(service.Port > 0);
    const auto result = service.Get("/health");
    QVERIFY(result);
    QCOMPARE(result->status, 200);
    QCOMPARE(result->body, std::string("ok"));
}

// Goes through the functions the program itself uses, from building the address to decoding the
// picture, so a disagreement between client and service about the request shows up here.
void TServiceHttpTest::ProgramReadsTheMaps()
{
    const TRunningService service;
    UseService(service, u"any"_s);

    const auto map = GetStaticMap(10, 59.944265, 30.319948);
    QVERIFY(map.has_value());
    QCOMPARE(map->size(), QSize(640, 640));

    TPointList points;
    points.push_back(std::make_unique<TMapPoint>(
        TMapPoint { .Latitude = 59.944265, .Longitude = 30.319948, .Address = u"a"_s }));
    // An empty entry in the list must be passed over and must not spoil the map for the other two
    // points.
    points.push_back(nullptr);
    points.push_back(std::make_unique<TMapPoint>(
        TMapPoint { .Latitude = 55.755826, .Longitude = 37.6173, .Address = u"b"_s }));
    const auto pointsMap = GetStaticMapForPoints(points);
    QVERIFY(pointsMap.has_value());
    QCOMPARE(pointsMap->size(), QSize(640, 640));
}

// Follows a search from the query text to the places read out of the XML answer. The settings hold
// an empty key, which this service accepts because it has no key list.
void TServiceHttpTest::ProgramReadsTheSearchAnswer()
{
    const TRunningService service;
    UseService(service, QString());

    TXMLDocument document;
    QVERIFY(LoadGeocoderAnswer(GeocoderAddressQuery(u"Тест"_s), document));
    const TPointList points = ReadPlaces(document);
    // Both fake places begin with the searched letters, and they come back in the order in which
    // the index holds them.
    QCOMPARE(points.size(), std::size_t(2));
    QCOMPARE(points[0]->Address, u"Тестоград, Тестовская область, Россия"_s);
    // QCOMPARE compares doubles with a small relative tolerance, so the way through decimal text
    // does not have to be exact to the last bit.
    QCOMPARE(points[0]->Latitude, 59.93863);
    QCOMPARE(points[0]->Longitude, 30.31413);
    QCOMPARE(points[1]->Address, u"Тестово, Другая область, Россия"_s);
    QCOMPARE(points[1]->Latitude, -33.5);
    QCOMPARE(points[1]->Longitude, -70.25);

    // No match: a well-formed answer without places.
    QVERIFY(LoadGeocoderAnswer(GeocoderAddressQuery(u"улица Ленина"_s), document));
    QVERIFY(ReadPlaces(document).empty());
}

void TServiceHttpTest::ProgramReadsTheReverseAnswer()
{
    const TRunningService service;
    UseService(service, u"k"_s);

    TXMLDocument document;
    QVERIFY(LoadGeocoderAnswer(GeocoderCoordinateQuery(59.944265, 30.319948), document));
    const TXmlTree tree = BuildXmlTree(document);
    QVERIFY(!tree.Error.has_value());
    QCOMPARE(tree.StatusText, u"Тестоград, Тестовская область, Россия"_s);
    // The tree is a flat list in document order, so the root comes first, then its child, then the
    // name, which repeats the queried point with six decimals.
    QCOMPARE(tree.Items.front().Label, u"kml"_s);
    QCOMPARE(tree.Items[1].Label, u"Response"_s);
    QCOMPARE(tree.Items[2].Label, u"name=59.944265,30.319948"_s);
    // Counts the items with exactly this label, wherever they stand in the tree.
    const auto labelled = [&](const QString &label) {
        return std::count_if(tree.Items.begin(), tree.Items.end(),
            [&](const TXmlTreeItem &item) { return item.Label == label; });
    };
    QCOMPARE(labelled(u"code=200"_s), 1);
    // One for each of the two places that the fake index gives for a point.
    QCOMPARE(labelled(u"Placemark"_s), 2);
    // The place without a name: its address starts with the region.
    QCOMPARE(labelled(u"address=Тестовская область, Россия"_s), 1);
    // The answer puts longitude first, the reverse of the ll parameter: the place at 59.9, 30.3
    // becomes 30.300000,59.900000,0.
    QCOMPARE(labelled(u"coordinates=30.300000,59.900000,0"_s), 1);
}

void TServiceHttpTest::RefusalsOverHttp_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    // One above the highest zoom that the message names.
    QTest::newRow("zoom out of range") << "/staticmap?center=0,0&zoom=19&size=64x64"_ba << 400
                                       << "zoom is out of range (0-18)\n"_ba;
    QTest::newRow("bad ll") << "/maps/geo?ll=1&output=xml"_ba << 400
                            << "malformed ll: expected lat,lon\n"_ba;
    // "q=" and 5000 letters make a query of 5002 bytes, above the 4096 allowed.
    QTest::newRow("long query") << "/maps/geo?q="_ba + QByteArray(5000, 'a') << 400
                                << "query string too long (at most 4096 bytes)\n"_ba;
    QTest::newRow("unknown path") << "/maps/geo/x"_ba << 404 << "not found\n"_ba;
    QTest::newRow("no file is served") << "/../../etc/passwd"_ba << 404 << "not found\n"_ba;
    // %70 is "p", so the path decodes to /staticmap and a picture comes back. The body stays empty
    // in this row because the test does not compare it for status 200.
    QTest::newRow("encoded path") << "/staticma%70?center=0,0&zoom=1&size=8x8"_ba << 200 << ""_ba;
    // Only size=8x8 stands before the "#". Center and zoom come after it and must not be read as
    // parameters.
    QTest::newRow("fragment is no parameter") << "/staticmap?size=8x8#&center=0,0&zoom=1"_ba << 400
                                              << "no center and zoom, and no markers to fit\n"_ba;
}

void TServiceHttpTest::RefusalsOverHttp()
{
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    const TRunningService service;
    const auto result = service.Get(target.toStdString());
    QVERIFY(result);
    QCOMPARE(result->status, status);
    // Refusals are plain text that is compared in full; for a picture only the type is checked.
    if (status != 200) {
        QCOMPARE(QByteArray::fromStdString(result->body), body);
        QCOMPARE(
            result->get_header_value("Content-Type"), std::string("text/plain; charset=utf-8"));
    } else {
        QCOMPARE(result->get_header_value("Content-Type"), std::string("image/png"));
    }
}

void TServiceHttpTest::KeysOverHttp()
{
    // One accepted key, so the service now refuses the others. The program starts with a wrong key
    // and gets the right one further down.
    const TRunningService service({ u"secret"_s });
    UseService(service, u"wrong"_s);

    const auto refused = service.Get("/staticmap?center=0,0&zoom=1&size=8x8&key=wrong");
    QVERIFY(refused);
    QCOMPARE(refused->status, 403);
    // The program shows the refusal as a picture that does not decode.
    QVERIFY_THROWS_EXCEPTION(ERavelinError, GetStaticMap(3, 1, 2));

    TXMLDocument document;
    // For the geocoder a refusal still loads as a well-formed document: the load succeeds, the
    // code inside is 610, and there are no places to read.
    QVERIFY(LoadGeocoderAnswer(GeocoderAddressQuery(u"Тест"_s), document));
    // The status code is the sixth item of the flattened tree, so a change in the layout of the
    // answer moves this index.
    QCOMPARE(BuildXmlTree(document).Items[5].Label, u"code=610"_s);
    QVERIFY(ReadPlaces(document).empty());

    // The service is the same as before; only the key that the program sends has changed.
    UseService(service, u"secret"_s);
    QVERIFY(LoadGeocoderAnswer(GeocoderAddressQuery(u"Тест"_s), document));
    QCOMPARE(ReadPlaces(document).size(), std::size_t(2));
    QCOMPARE(GetStaticMap(3, 1, 2)->size(), QSize(640, 640));
}

void TServiceHttpTest::LogMasksKeys()
{
    const TRunningService service({ u"s3cr3t"_s });
    service.Get("/maps/geo?q=a&output=xml&key=s3cr3t&gl=ru");
    service.Get("/staticmap?key=s3cr3t&size=8x8&center=0,0&zoom=0");
    // %65 is "e", so this parameter is also named key once decoded. A mask that looked only for
    // the literal text "key=" would let the secret through.
    service.Get("/staticmap?k%65y=s3cr3t&size=8x8");
    // An unknown path is logged as well, so its key has to be masked too.
    service.Get("/nowhere?key=s3cr3t");

    // Waits for one line from each of the four requests.
    const auto log = service.Log(4);
    QCOMPARE(log.size(), std::size_t(4));
    for (const std::string &line : log) {
        QVERIFY2(line.find("s3cr3t") == std::string::npos, line.c_str());
        QVERIFY2(line.find("=***") != std::string::npos, line.c_str());
        QVERIFY(line.starts_with("127.0.0.1 \"GET /"));
    }
    // Requests answered one after the other may still be logged in another order.
    const auto lineFor = [&log](std::string_view target) {
        const auto found = std::find_if(log.begin(), log.end(),
            [&](const std::string &line) { return line.find(target) != std::string::npos; });
        // An empty string stands for no such line, which the checks below then report.
        return found == log.end() ? std::string() : *found;
    };
    // The pattern is anchored at both ends, so it fixes the whole line: the key's value is
    // replaced, while the parameters before and after it keep their text and their places.
    const QRegularExpression geocoder(
        uR"(^127\.0\.0\.1 "GET /maps/geo\?q=a&output=xml&key=\*\*\*&gl=ru HTTP/1\.1" 200 \d+$)"_s);
    const std::string geocoderLine = lineFor("/maps/geo");
    QVERIFY2(geocoder.match(QString::fromStdString(geocoderLine)).hasMatch(), geocoderLine.c_str());
    // The name stays as the client wrote it, and the mask ends at the "&", so the next parameter
    // is kept.
    QVERIFY(!lineFor("/staticmap?k%65y=***&").empty());
    QVERIFY(lineFor("/nowhere").find("\" 404 ") != std::string::npos);
}

void TServiceHttpTest::ConcurrentRequests()
{
    const TRunningService service;
    // Declared after the service and so destroyed before it: the futures from std::async wait for
    // their tasks, and no request can outlive the service, even when a check fails early.
    std::vector<std::future<std::pair<int, std::size_t>>> answers;
    // launch::async gives each request its own thread. Without it the library may put the work off
    // until get, and the requests would follow one another.
    for (int i = 0; i < 8; ++i)
        answers.push_back(std::async(std::launch::async, [&service, i] {
            // The first marker differs from request to request: i = 0 asks for 50,30 and i = 7 for
            // 57,30.
            const auto result = service.Get("/staticmap?size=640x640&markers="
                + std::to_string(50 + i) + ",30,blues|55,37|&maptype=mobile");
            // The task only returns values, since a failing QtTest macro merely returns from the
            // function it stands in. A status of -1 stands for no answer and fails the comparison
            // below.
            return result ? std::pair(result->status, result->body.size())
                          : std::pair(-1, std::size_t(0));
        }));
    for (auto &answer : answers) {
        const auto [status, size] = answer.get();
        QCOMPARE(status, 200);
        QVERIFY(size > 1000);
    }
}

void TServiceHttpTest::StopBeforeServing()
{
    // A stop that comes first (a signal at start-up) still ends serving at once.
    const TFakeMapData data;
    // Data, places and service are declared before the front, so they are still there when it is
    // destroyed.
    const TFakePlaceIndex places;
    const TMapService service(data, places, {});
    THttpFront front(service, nullptr);
    QVERIFY(front.Bind("127.0.0.1", 0) > 0);
    front.Stop();
    // Serve returns true for a stop that was asked for; PortInUseIsRefused has the case where it
    // returns false.
    QVERIFY(front.Serve());
}

void TServiceHttpTest::StopRacesServing()
{
    // A stop at any moment of Serve's start, the signal thread's case, still ends it.
    const TFakeMapData data;
    const TFakePlaceIndex places;
    const TMapService service(data, places, {});
    // Whether Serve or Stop gets in first is up to the scheduler, so the test repeats the race
    // fifty times, each time with a fresh front.
    for (int round = 0; round < 50; ++round) {
        THttpFront front(service, nullptr, { .Threads = 1 });
        QVERIFY(front.Bind("127.0.0.1", 0) > 0);
        // The future is declared after the front, so its destructor, which waits for the task,
        // runs first, and the front outlives the call to Serve.
        auto served = std::async(std::launch::async, [&front] { return front.Serve(); });
        front.Stop();
        QVERIFY(served.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
        QVERIFY(served.get());
    }
}

void TServiceHttpTest::StoppedFrontRefusesConnections()
{
    // Once serving has ended a client is refused at once, instead of waiting in the
    // listen backlog for an answer that never comes.
    const TFakeMapData data;
    const TFakePlaceIndex places;
    const TMapService service(data, places, {});
    THttpFront front(service, nullptr, { .Threads = 1 });
    const int port = front.Bind("127.0.0.1", 0);
    QVERIFY(port > 0);
    auto served = std::async(std::launch::async, [&front] { return front.Serve(); });
    TRawClient first(port);
    QVERIFY(first.Connected);
    // A full exchange before the stop proves that Serve is really running, so this is not the
    // early stop tested above. "Connection: close" lets ReadAll end as soon as the answer is
    // complete.
    QVERIFY(first.Send("GET /health HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
    QVERIFY(first.ReadAll().starts_with("HTTP/1.1 200"));
    front.Stop();
    QVERIFY(served.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
    QVERIFY(served.get());
    // Connecting to a port on which nothing listens fails at once on the loopback address; a
    // listening socket left open would still accept the connection here.
    const TRawClient later(port);
    QVERIFY(!later.Connected);
}

void TServiceHttpTest::SlowAndIdleClientsLeaveHealthAnswering()
{
    // Each connection beyond the descriptors of a default shell limit counts twice here:
    // client and service share the process.
    rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    // A process may raise its soft limit up to the hard one without special rights.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    // About a hundred descriptors are kept for other uses, and the rest is halved, as both ends of
    // a connection are open here. A limit of 1024 gives (1024 - 100) / 2 = 462 clients; from 2070
    // upwards it is 985, which makes 1000 together with the slow ones.
    const std::size_t idleCount = std::min<std::size_t>(985, (limit.rlim_cur - 100) / 2);

    const TRunningService service;
    std::vector<std::unique_ptr<TRawClient>> idle;
    for (std::size_t i = 0; i < idleCount; ++i) {
        // These clients connect and then send nothing.
        idle.push_back(std::make_unique<TRawClient>(service.Port));
        QVERIFY(idle.back()->Connected);
    }
    // Fifteen clients drip a request head one byte a second, as a slow attacker does.
    std::vector<std::unique_ptr<TRawClient>> slow;
    for (int i = 0; i < 15; ++i) {
        slow.push_back(std::make_unique<TRawClient>(service.Port));
        QVERIFY(slow.back()->Connected);
    }
    std::mutex dripMutex;
    std::condition_variable dripStop;
    bool stopping = false;
    std::thread drip([&] {
        // The text has no empty line, so the head is never complete, even when the drip starts
        // over from its first byte.
        const std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        std::unique_lock lock(dripMutex);
        // One byte goes to each slow client per round. The text has 47 bytes, so it starts again
        // after about 47 seconds if the test lasts that long.
        for (std::size_t at = 0; !stopping; at = (at + 1) % head.size()) {
            for (const auto &client : slow)
                client->Send(head.substr(std::min(at, head.size() - 1), 1));
            // The wait gives up the mutex between rounds, which lets the test set the flag, and it
            // ends early once the flag is set.
            dripStop.wait_for(lock, std::chrono::seconds(1), [&] { return stopping; });
        }
    });

    httplib::Client client("127.0.0.1", service.Port);
    // The short limits turn a service that is held up by the other clients into a failed check
    // instead of a long wait.
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    for (int probe = 0; probe < 3; ++probe) {
        const auto health = client.Get("/health");
        QVERIFY(health);
        QCOMPARE(health->body, std::string("ok"));
    }
    // A request that has to draw must get through as well, not only the health check.
    const auto map = client.Get("/staticmap?center=30,40&zoom=3&size=64x64");
    QVERIFY(map);
    QCOMPARE(map->status, 200);

    {
        // The flag changes under the mutex with which the drip thread checks it, so the wake-up
        // cannot fall between its check and its wait.
        const std::lock_guard lock(dripMutex);
        stopping = true;
    }
    dripStop.notify_all();
    // The thread uses the slow clients and the mutex by reference, so it has to end before they
    // are destroyed.
    drip.join();
}

void TServiceHttpTest::HeadBounds_data()
{
    // Header lines beside Host and Connection.
    QTest::addColumn<int>("lines");
    // The length of each line's value, without its name and line break.
    QTest::addColumn<int>("lineBytes");
    QTest::addColumn<int>("status");

    QTest::newRow("a common head") << 6 << 40 << 200;
    // Together with Host and Connection these make exactly 100 lines, the most that is still
    // accepted.
    QTest::newRow("a hundred lines") << 98 << 20 << 200;
    // One line more than the row above: 99 and 2 make 101. The values are tiny, so only the count
    // can be the reason.
    QTest::newRow("101 lines") << 99 << 4 << 431;
    QTest::newRow("10^5 lines") << 100'000 << 4 << 431;
    // The opposite case: few lines, but a single value of 20480 bytes.
    QTest::newRow("one 20 KiB line") << 1 << 20 * 1024 << 431;
    // Neither the count nor a single line stands out here. Twenty values of 870 bytes make 17400,
    // and names and line breaks bring the head to about 17600, so the total is what gets refused.
    QTest::newRow("17 KiB over 20 lines") << 20 << 870 << 431;
}

void TServiceHttpTest::HeadBounds()
{
    QFETCH(int, lines);
    QFETCH(int, lineBytes);
    QFETCH(int, status);
    const TRunningService service;
    TRawClient client(service.Port);
    QVERIFY(client.Connected);
    std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    // Every line gets a name of its own, such as "X-0: vvvv" for the first line in the rows with
    // four bytes.
    for (int i = 0; i < lines; ++i)
        head += "X-" + std::to_string(i) + ": " + std::string(std::size_t(lineBytes), 'v') + "\r\n";
    head += "\r\n";
    // The service may close before it has read the whole head: it has answered by then.
    client.Send(head);
    const auto answers = StatusLines(client.ReadAll());
    // Exactly one answer: what remains of a refused head must not be taken for further requests.
    QCOMPARE(answers.size(), std::size_t(1));
    QVERIFY2(
        answers.front().starts_with("HTTP/1.1 " + std::to_string(status)), answers.front().c_str());
}

// Offers far more header data than the service accepts and checks that it does not pile up in
// memory.
void TServiceHttpTest::HugeHeadLeavesMemoryAlone()
{
    const TRunningService service;
    // The first request comes before the measurement, so that what the service sets up for it is
    // not counted as growth.
    QVERIFY(service.Get("/health"));
    const std::size_t before = ResidentBytes();
    // 16 MiB of header lines on each of four connections, in 64 KiB writes.
    std::string chunk;
    // A line has 112 bytes, so the loop stops after 586 of them, at 65632 bytes.
    while (chunk.size() < 64 * 1024)
        chunk += "X-Filler: " + std::string(100, 'f') + "\r\n";
    for (int connection = 0; connection < 4; ++connection) {
        TRawClient client(service.Port);
        QVERIFY(client.Connected);
        std::size_t sent = 0;
        client.Send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        // Ends at 16 MiB or as soon as a send fails because the service has closed the connection.
        // No empty line is sent, so the head stays unfinished.
        while (sent < 16 * 1024 * 1024 && client.Send(chunk))
            sent += chunk.size();
        const auto answers = StatusLines(client.ReadAll());
        // The answer may be missing: closing with unread bytes resets the connection, and the
        // client can then lose what was already on its way. If one arrives, it has to be a 4xx.
        QVERIFY(answers.empty() || answers.front().starts_with("HTTP/1.1 4"));
    }
    const std::size_t after = ResidentBytes();
    // The four connections offer up to 64 MiB in all, so growth below 20 MiB means that the heads
    // were not kept. Client and service share the process, so the client's own buffers count too.
    QVERIFY2(after < before + 20 * 1024 * 1024,
        qPrintable(u"RSS grew from %1 to %2 bytes"_s.arg(before).arg(after)));
    const auto health = service.Get("/health");
    QVERIFY(health);
    QCOMPARE(health->status, 200);
}

void TServiceHttpTest::PipelinedRequestsAnsweredInOrder()
{
    const TRunningService service;
    TRawClient client(service.Port);
    QVERIFY(client.Connected);
    // All four requests go out in one write, before any answer is read. Only the last asks to
    // close, so the connection has to stay open through the first three, even after the 404, and
    // ReadAll ends after the fourth answer.
    QVERIFY(client.Send(
        "GET /health HTTP/1.1\r\nHost: a\r\n\r\n"
        "GET /maps/geo?q=%D0%A2%D0%B5%D1%81%D1%82&output=xml HTTP/1.1\r\nHost: a\r\n\r\n"
        "GET /nowhere HTTP/1.1\r\nHost: a\r\n\r\n"
        "GET /health HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
    const std::string received = client.ReadAll();
    const std::vector<std::string> expected { "HTTP/1.1 200 OK", "HTTP/1.1 200 OK",
        "HTTP/1.1 404 Not Found", "HTTP/1.1 200 OK" };
    QCOMPARE(StatusLines(received), expected);
    // The search answer's body must stand before the third answer. If the name were missing, find
    // would return the largest value and the check would fail.
    QVERIFY(received.find("Тестоград") < received.find("HTTP/1.1 404"));
}

void TServiceHttpTest::PortInUseIsRefused()
{
    const TRunningService first;
    QVERIFY(first.Port > 0);
    const TFakeMapData data;
    const TFakePlaceIndex places;
    const TMapService service(data, places, {});
    THttpFront second(service, nullptr);
    // A failed Bind returns -1 and leaves the reason in BindError.
    QCOMPARE(second.Bind("127.0.0.1", first.Port), -1);
    QCOMPARE(second.BindError(), std::string("address in use"));
    // Without a bound port Serve has to return false at once instead of blocking.
    QVERIFY(!second.Serve());
    // The first goes on answering every request: the port is not shared.
    for (int i = 0; i < 8; ++i)
        QVERIFY(first.Get("/health"));
}

void TServiceHttpTest::LimitsCloseWhatIsBeyondThem()
{
    {
        // A fourth connection from the same address is closed at once (long before the
        // idle time); the three before it are served.
        const TRunningService service({}, {}, { .Threads = 1, .ConnectionsPerAddress = 3 });
        // The clients stay in this list, and so connected, until the block ends; the limit counts
        // connections that are open at the same time.
        std::vector<std::unique_ptr<TRawClient>> clients;
        for (int i = 0; i < 4; ++i) {
            clients.push_back(std::make_unique<TRawClient>(service.Port));
            QVERIFY(clients.back()->Connected);
        }
        // The fourth client has sent nothing, and it is turned away without an answer.
        QVERIFY(clients[3]->ReadAll().empty());
        // Tells a close by the service from the client's own time-out, which would also leave
        // nothing received.
        QVERIFY(clients[3]->Closed);
        for (std::size_t i = 0; i < 3; ++i) {
            QVERIFY(
                clients[i]->Send("GET /health HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
            QCOMPARE(
                StatusLines(clients[i]->ReadAll()), std::vector<std::string> { "HTTP/1.1 200 OK" });
        }
    }
    {
        // Half a head and then nothing: closed after the idle time.
        const TRunningService service({}, {}, { .Threads = 1, .IdleSeconds = 1 });
        TRawClient client(service.Port);
        QVERIFY(client.Send("GET /health HTTP/1.1\r\n"));
        // The unfinished request gets no answer, not even an error.
        QVERIFY(client.ReadAll().empty());
        QVERIFY(client.Closed);
    }
}

void TServiceHttpTest::CacheHeaders()
{
    // The second argument is the data digest, which has to find its way into the tag of each map.
    const TRunningService service({}, "build-a");
    const std::string map = "/staticmap?center=30,40&zoom=3&size=64x64";
    const auto first = service.Get(map);
    QVERIFY(first);
    QCOMPARE(first->status, 200);
    const std::string etag = first->get_header_value("ETag");
    // A tag has to be quoted, and more than two characters means that there is something between
    // the quotes.
    QVERIFY2(etag.size() > 2 && etag.front() == '"' && etag.back() == '"', etag.c_str());
    QCOMPARE(first->get_header_value("Cache-Control"), std::string("public, max-age=3600"));

    httplib::Client client("127.0.0.1", service.Port);
    // The client sends back the tag it was given: the service answers 304 without a body and
    // repeats the tag.
    const auto again = client.Get(map.c_str(), { { "If-None-Match", etag } });
    QVERIFY(again);
    QCOMPARE(again->status, 304);
    QVERIFY(again->body.empty());
    QCOMPARE(again->get_header_value("ETag"), etag);
    // A tag that does not match gets the whole picture again, with the same bytes as the first
    // time.
    const auto other = client.Get(map.c_str(), { { "If-None-Match", "\"other\"" } });
    QVERIFY(other);
    QCOMPARE(other->status, 200);
    QCOMPARE(other->body, first->body);

    // Another build of the data: another tag, and the old one no longer matches.
    const TRunningService rebuilt({}, "build-b");
    httplib::Client rebuiltClient("127.0.0.1", rebuilt.Port);
    const auto fresh = rebuiltClient.Get(map.c_str(), { { "If-None-Match", etag } });
    QVERIFY(fresh);
    QCOMPARE(fresh->status, 200);
    QVERIFY(fresh->get_header_value("ETag") != etag);

    const auto health = service.Get("/health");
    QVERIFY(health);
    // A health answer describes the moment, so it must not be stored, and it carries no tag to ask
    // again with.
    QCOMPARE(health->get_header_value("Cache-Control"), std::string("no-store"));
    QVERIFY(!health->has_header("ETag"));
}

// Service and client code both run in this process, under the application object that this macro
// creates.
QTEST_MAIN(TServiceHttpTest)
#include "test_service_http.moc"
