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
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// The service on 127.0.0.1 with a port the system picks, over small fake data, serving
// from its own thread until destroyed.
class TRunningService
{
public:
    explicit TRunningService(std::set<QString> keys = {})
        : FService(FData, FPlaces, std::move(keys))
        , FFront(FService, [this](const std::string &line) {
            const std::lock_guard lock(FLogMutex);
            FLog.push_back(line);
            FLogGrew.notify_all();
        })
    {
        FData.Layers[TMapLayer::Land] = { RectangleShape(20, 50, 40, 70) };
        FPlaces.Places = { FoundPlace(u"Тестоград"_s, u"Тестовская область"_s, 59.93863, 30.31413),
            FoundPlace(u"Тестово"_s, u"Другая область"_s, -33.5, -70.25) };
        FPlaces.PointPlaces = { FoundPlace(u"Тестоград"_s, u"Тестовская область"_s, 59.9, 30.3),
            FoundPlace(QString(), u"Тестовская область"_s, 60, 31) };
        Port = FFront.Bind("127.0.0.1", 0);
        if (Port > 0)
            FServing = std::thread([this] { FFront.Serve(); });
    }
    ~TRunningService()
    {
        FFront.Stop();
        if (FServing.joinable())
            FServing.join();
    }

    // The log once it has `lines` lines, or as it stands after ten seconds: the server
    // writes a request's line after its answer is on the way, so the client may be first.
    std::vector<std::string> Log(std::size_t lines) const
    {
        std::unique_lock lock(FLogMutex);
        FLogGrew.wait_for(lock, std::chrono::seconds(10), [&] { return FLog.size() >= lines; });
        return FLog;
    }

    httplib::Result Get(const std::string &target) const
    {
        httplib::Client client("127.0.0.1", Port);
        return client.Get(target.c_str());
    }

    QString Url() const { return u"http://127.0.0.1:%1"_s.arg(Port); }

    int Port = -1;

private:
    TFakeMapData FData;
    TFakePlaceIndex FPlaces;
    TMapService FService;
    mutable std::mutex FLogMutex;
    mutable std::condition_variable FLogGrew;
    std::vector<std::string> FLog;
    THttpFront FFront;
    std::thread FServing;
};

void UseService(const TRunningService &service, const QString &key)
{
    TServiceSettings settings;
    settings.ServiceUrl = service.Url();
    settings.StaticMapKey = key;
    settings.GeocoderKey = key;
    UseServiceSettings(settings);
}

} // namespace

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
    points.push_back(nullptr);
    points.push_back(std::make_unique<TMapPoint>(
        TMapPoint { .Latitude = 55.755826, .Longitude = 37.6173, .Address = u"b"_s }));
    const auto pointsMap = GetStaticMapForPoints(points);
    QVERIFY(pointsMap.has_value());
    QCOMPARE(pointsMap->size(), QSize(640, 640));
}

void TServiceHttpTest::ProgramReadsTheSearchAnswer()
{
    const TRunningService service;
    UseService(service, QString());

    TXMLDocument document;
    QVERIFY(LoadGeocoderAnswer(GeocoderAddressQuery(u"Тест"_s), document));
    const TPointList points = ReadPlaces(document);
    QCOMPARE(points.size(), std::size_t(2));
    QCOMPARE(points[0]->Address, u"Тестоград, Тестовская область, Россия"_s);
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
    QCOMPARE(tree.Items.front().Label, u"kml"_s);
    QCOMPARE(tree.Items[1].Label, u"Response"_s);
    QCOMPARE(tree.Items[2].Label, u"name=59.944265,30.319948"_s);
    const auto labelled = [&](const QString &label) {
        return std::count_if(tree.Items.begin(), tree.Items.end(),
            [&](const TXmlTreeItem &item) { return item.Label == label; });
    };
    QCOMPARE(labelled(u"code=200"_s), 1);
    QCOMPARE(labelled(u"Placemark"_s), 2);
    QCOMPARE(labelled(u"address=Тестовская область, Россия"_s), 1);
    QCOMPARE(labelled(u"coordinates=30.300000,59.900000,0"_s), 1);
}

void TServiceHttpTest::RefusalsOverHttp_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("zoom out of range") << "/staticmap?center=0,0&zoom=18&size=64x64"_ba << 400
                                       << "zoom is out of range (0-17)\n"_ba;
    QTest::newRow("bad ll") << "/maps/geo?ll=1&output=xml"_ba << 400
                            << "malformed ll: expected lat,lon\n"_ba;
    QTest::newRow("long query") << "/maps/geo?q="_ba + QByteArray(5000, 'a') << 400
                                << "query string too long (at most 4096 bytes)\n"_ba;
    QTest::newRow("unknown path") << "/maps/geo/x"_ba << 404 << "not found\n"_ba;
    QTest::newRow("no file is served") << "/../../etc/passwd"_ba << 404 << "not found\n"_ba;
    QTest::newRow("encoded path") << "/staticma%70?center=0,0&zoom=1&size=8x8"_ba << 200 << ""_ba;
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
    const TRunningService service({ u"secret"_s });
    UseService(service, u"wrong"_s);

    const auto refused = service.Get("/staticmap?center=0,0&zoom=1&size=8x8&key=wrong");
    QVERIFY(refused);
    QCOMPARE(refused->status, 403);
    // The program shows the refusal as a picture that does not decode.
    QVERIFY_THROWS_EXCEPTION(ERavelinError, GetStaticMap(3, 1, 2));

    TXMLDocument document;
    QVERIFY(LoadGeocoderAnswer(GeocoderAddressQuery(u"Тест"_s), document));
    QCOMPARE(BuildXmlTree(document).Items[5].Label, u"code=610"_s);
    QVERIFY(ReadPlaces(document).empty());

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
    service.Get("/staticmap?k%65y=s3cr3t&size=8x8");
    service.Get("/nowhere?key=s3cr3t");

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
        return found == log.end() ? std::string() : *found;
    };
    const QRegularExpression geocoder(
        uR"(^127\.0\.0\.1 "GET /maps/geo\?q=a&output=xml&key=\*\*\*&gl=ru HTTP/1\.1" 200 \d+$)"_s);
    const std::string geocoderLine = lineFor("/maps/geo");
    QVERIFY2(geocoder.match(QString::fromStdString(geocoderLine)).hasMatch(), geocoderLine.c_str());
    QVERIFY(!lineFor("/staticmap?k%65y=***&").empty());
    QVERIFY(lineFor("/nowhere").find("\" 404 ") != std::string::npos);
}

void TServiceHttpTest::ConcurrentRequests()
{
    const TRunningService service;
    std::vector<std::future<std::pair<int, std::size_t>>> answers;
    for (int i = 0; i < 8; ++i)
        answers.push_back(std::async(std::launch::async, [&service, i] {
            const auto result = service.Get("/staticmap?size=640x640&markers="
                + std::to_string(50 + i) + ",30,blues|55,37|&maptype=mobile");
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
    const TFakePlaceIndex places;
    const TMapService service(data, places, {});
    THttpFront front(service, nullptr);
    QVERIFY(front.Bind("127.0.0.1", 0) > 0);
    front.Stop();
    QVERIFY(front.Serve());
}

QTEST_MAIN(TServiceHttpTest)
#include "test_service_http.moc"
