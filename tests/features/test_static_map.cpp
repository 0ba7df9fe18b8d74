/*
 * Checks how the static map addresses are built and how a picture is fetched through them. The
 * address cases compare StaticMapUrl and StaticMapUrlForPoints with literal strings and send
 * nothing. The fetching cases point the settings of the run at a test server or a refusing port,
 * then call GetStaticMap and GetStaticMapForPoints. initTestCase has to succeed first, since it
 * creates the server those cases share. A case that needs the server sets its own address and
 * reply, so it doesn't depend on what an earlier one left.
 */
#include "common/RavelinError.h"
#include "features/map/StaticMap.h"
#include "net/ServiceSettings.h"
#include "tests/support/NumericLocale.h"
#include "tests/support/RefusingPort.h"
#include "tests/support/TestPictures.h"
#include "tests/support/TestServer.h"

#include <QBuffer>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Letters, digits and the marks - _ . ~ need no escaping in an address, so the fetched request can
// be compared with the key as written.
const QString Key = u"Test-Key_1.2~x"_s;

TServiceSettings Service(const QString &url, const QString &key)
{
    TServiceSettings settings;
    settings.ServiceUrl = url;
    settings.StaticMapKey = key;
    return settings;
}

// For the routines that read the settings of the run.
void UseService(const QString &url, const QString &key)
{
    // These settings are shared by the whole run and nothing here puts the old ones back, so a
    // case that fetches must set them first.
    UseServiceSettings(Service(url, key));
}

// The null slots come first, then one point per pair, latitude before longitude: Points({}, 2) is
// two null slots, Points({ { 1, 2 } }) one point at latitude 1, longitude 2.
TPointList Points(std::initializer_list<std::pair<double, double>> latLons, int emptySlots = 0)
{
    TPointList points;
    for (int i = 0; i < emptySlots; ++i)
        points.push_back(nullptr);
    for (const auto &[latitude, longitude] : latLons) {
        points.push_back(std::make_unique<TMapPoint>(
            TMapPoint { .Latitude = latitude, .Longitude = longitude, .Address = u"Address"_s }));
    }
    return points;
}

} // namespace

class TStaticMapTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void SinglePointUrl_data();
    void SinglePointUrl();
    void PointSetUrl();
    void KeyAppendedUnchanged();
    void FetchesAndDecodes();
    void EmptyListSendsNothing();
    void FailedDownloadGivesNoPicture();
    void BodyThatIsNoPicture();

private:
    // One server for the whole run. The requests it has recorded carry over between cases, so a
    // case that counts them clears them first.
    std::unique_ptr<TTestServer> FServer;
};

// A failure here keeps Qt Test from running the cases, so none of them compares addresses under
// the wrong locale or meets a null FServer.
void TStaticMapTest::initTestCase()
{
    // Registered to run under the comma-decimal locale, which the addresses must not follow.
    if (!CLibraryUsesDecimalComma())
        QFAIL(MissingCommaDecimalLocale);
    // Done before any case sends a request, since a proxy taken from the environment could stand
    // between the fetch and the test server.
    ClearProxyEnvironment();
    FServer = std::make_unique<TTestServer>();
}

// The expected text stops at "&key=" because the test appends Key itself. The point appears twice,
// as the centre and as the marker, each time latitude first with six decimals.
void TStaticMapTest::SinglePointUrl_data()
{
    QTest::addColumn<int>("zoom");
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<QString>("query"); // what follows "/staticmap?"

    QTest::newRow("initial point")
        << 10 << 59.944265 << 30.319948
        << u"center=59.944265,30.319948&zoom=10&size=640x640&markers=59.944265,30.319948,blues"
           "&maptype=mobile&key="_s;
    QTest::newRow("zoom 0") << 0 << 1.0 << 2.0
                            << u"center=1.000000,2.000000&zoom=0&size=640x640&markers=1.000000,"
                               "2.000000,blues&maptype=mobile&key="_s;
    QTest::newRow("zoom 17") << 17 << 1.0 << 2.0
                             << u"center=1.000000,2.000000&zoom=17&size=640x640&markers="
                                "1.000000,2.000000,blues&maptype=mobile&key="_s;
    QTest::newRow("zoom out of the track bar's range sent as it is")
        << -3 << 0.0 << 0.0
        << u"center=0.000000,0.000000&zoom=-3&size=640x640&markers=0.000000,0.000000,blues"
           "&maptype=mobile&key="_s;
    QTest::newRow("negative coordinates")
        << 5 << -33.856784 << -151.215297
        << u"center=-33.856784,-151.215297&zoom=5&size=640x640&markers=-33.856784,-151.215297,"
           "blues&maptype=mobile&key="_s;
    // The latitude goes down to 59.944265 and the longitude up to 30.319949, so merely cutting off
    // the extra digits would fail on the longitude.
    QTest::newRow("more than six decimals round to the nearest")
        << 10 << 59.94426549 << 30.31994851
        << u"center=59.944265,30.319949&zoom=10&size=640x640&markers=59.944265,30.319949,blues"
           "&maptype=mobile&key="_s;
    QTest::newRow("tiny negative keeps its sign, as %.6f does")
        << 1 << -0.0000004 << 180.0
        << u"center=-0.000000,180.000000&zoom=1&size=640x640&markers=-0.000000,180.000000,"
           "blues&maptype=mobile&key="_s;
}

void TStaticMapTest::SinglePointUrl()
{
    QFETCH(int, zoom);
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(QString, query);
    QCOMPARE(StaticMapUrl(Service(u"http://maps.test"_s, Key), zoom, latitude, longitude),
        u"http://maps.test/staticmap?"_s + query + Key);
}

void TStaticMapTest::PointSetUrl()
{
    const TServiceSettings settings = Service(u"http://maps.test"_s, Key);
    // The address of a set has neither a centre nor a zoom. Each marker is written as
    // "latitude,longitude|", so a bar also follows the last one.
    const auto url = [](const QString &markers) -> QString {
        return u"http://maps.test/staticmap?size=640x640&markers="_s + markers
            + u"&maptype=mobile&key="_s + Key;
    };
    QCOMPARE(StaticMapUrlForPoints(
                 settings, Points({ { 59.944265, 30.319948 }, { 55.755826, 37.6173 } })),
        url(u"59.944265,30.319948|55.755826,37.617300|"_s));
    QCOMPARE(
        StaticMapUrlForPoints(settings, Points({ { -1.5, 2.25 } })), url(u"-1.500000,2.250000|"_s));
    QCOMPARE(StaticMapUrlForPoints(settings, Points({}, 2)), url(QString()));

    // The list becomes point, null, point, null. A null slot adds nothing, not even a bar,
    // wherever it stands.
    TPointList mixed = Points({ { 1, 2 }, { 3, 4 } });
    mixed.insert(mixed.begin() + 1, nullptr);
    mixed.push_back(nullptr);
    QCOMPARE(
        StaticMapUrlForPoints(settings, mixed), url(u"1.000000,2.000000|3.000000,4.000000|"_s));
}

void TStaticMapTest::KeyAppendedUnchanged()
{
    // Percent-encoding would change the space, the percent sign and the Cyrillic letters, so the
    // checks on the end of the address show that the key is joined on as it is.
    const QString key = u"a b&c=%20/ключ?"_s;
    const TServiceSettings settings = Service(u"https://example.test"_s, key);
    QVERIFY(StaticMapUrl(settings, 1, 0, 0).endsWith(u"&maptype=mobile&key="_s + key));
    QVERIFY(StaticMapUrlForPoints(settings, Points({ { 0, 0 } }))
                .endsWith(u"&maptype=mobile&key="_s + key));
    // Without a key the parameter is still written, with nothing after the equals sign.
    QVERIFY(StaticMapUrl(Service(u"https://example.test"_s, QString()), 1, 0, 0)
                .endsWith(u"&maptype=mobile&key="_s));

    // The forms without settings read the settings of the run.
    UseService(u"https://example.test"_s, key);
    QCOMPARE(StaticMapUrl(1, 2, 3), StaticMapUrl(settings, 1, 2, 3));
    QCOMPARE(StaticMapUrlForPoints(Points({ { 2, 3 } })),
        StaticMapUrlForPoints(settings, Points({ { 2, 3 } })));
}

void TStaticMapTest::FetchesAndDecodes()
{
    UseService(FServer->BaseUrl(), Key);
    FServer->SetReply(Reply(PngPicture(640, 640)));
    // Drops what earlier cases sent, so that requests[0] and requests[1] are the two fetches below
    // in the order of the calls.
    FServer->ClearRequests();

    const std::optional<QImage> single = GetStaticMap(10, 59.944265, 30.319948);
    const std::optional<QImage> set
        = GetStaticMapForPoints(Points({ { 59.944265, 30.319948 }, { 55.755826, 37.6173 } }));

    QVERIFY(single.has_value());
    QCOMPARE(single->size(), QSize(640, 640));
    QVERIFY(set.has_value());
    QCOMPARE(set->size(), QSize(640, 640));
    const std::vector<TRecordedRequest> requests = FServer->Requests();
    QCOMPARE(requests.size(), 2u);
    QCOMPARE(requests[0].RequestLine,
        "GET /staticmap?center=59.944265,30.319948&zoom=10&size=640x640&markers=59.944265,"
        "30.319948,blues&maptype=mobile&key=Test-Key_1.2~x HTTP/1.1");
    // The commas and bars reach the server as they are, not as %2C and %7C.
    QCOMPARE(requests[1].Target,
        "/staticmap?size=640x640&markers=59.944265,30.319948|55.755826,37.617300|"
        "&maptype=mobile&key=Test-Key_1.2~x");
}

void TStaticMapTest::EmptyListSendsNothing()
{
    UseService(FServer->BaseUrl(), Key);
    FServer->SetReply(Reply(PngPicture(640, 640)));
    FServer->ClearRequests();

    // The server has a good picture ready, so the missing result comes from the empty list and not
    // from a failed fetch.
    QVERIFY(!GetStaticMapForPoints(TPointList()).has_value());
    QVERIFY(FServer->Requests().empty());

    // A list of empty slots is not empty: it asks for a map without markers.
    QVERIFY(GetStaticMapForPoints(Points({}, 1)).has_value());
    QCOMPARE(FServer->Requests().size(), 1u);
    QCOMPARE(FServer->Requests()[0].Target,
        "/staticmap?size=640x640&markers=&maptype=mobile&key=Test-Key_1.2~x");
}

// A connection that fails comes back as an empty optional and not as an exception, unlike a body
// that can't be decoded.
void TStaticMapTest::FailedDownloadGivesNoPicture()
{
    const TRefusingPort refusing;
    UseService(refusing.BaseUrl(), Key);
    QVERIFY(!GetStaticMap(10, 59.944265, 30.319948).has_value());
    QVERIFY(!GetStaticMapForPoints(Points({ { 1, 2 } })).has_value());
}

// A reply with status 403 doesn't count as a failed download: its body still goes on to be
// decoded, and that throws.
void TStaticMapTest::BodyThatIsNoPicture()
{
    UseService(FServer->BaseUrl(), Key);
    FServer->SetReply(Reply("<html><body>Key required</body></html>", 403));
    QVERIFY_THROWS_EXCEPTION(ERavelinError, GetStaticMap(10, 1, 2));
    // Caught by hand because the message is compared too, which the macro above doesn't do. A call
    // that returns normally runs into QFAIL.
    try {
        GetStaticMapForPoints(Points({ { 1, 2 } }));
        QFAIL("a page decoded as a picture");
    } catch (const ERavelinError &error) {
        QCOMPARE(error.Message(), u"OLE error 80004005"_s);
    }
}

// A QCoreApplication is enough here, since QImage needs no GUI application.
QTEST_GUILESS_MAIN(TStaticMapTest)
#include "test_static_map.moc"
