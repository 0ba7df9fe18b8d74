/*
 * Tests the gateway through which the map service takes tiles and geocoder answers from HTTP
 * servers, from stitching, caching and request pacing to the checks on its options. Most network
 * tests give a local test server canned replies, run a render or a query, then compare both the
 * result and the requests the server recorded. Tiles carry their own position in their colours, so
 * a stitched picture can be checked against the map maths. Replies have to be set before the call
 * that fetches them, and a later reply for a path replaces the earlier one.
 */
#include "features/search/Places.h"
#include "net/XMLDocument.h"
#include "service/MapService.h"
#include "service/gateway/Gateway.h"
#include "tests/support/FakeMapData.h"
#include "tests/support/TestData.h"
#include "tests/support/TestServer.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <cmath>
#include <future>

using namespace Qt::StringLiterals;

namespace {

constexpr int TileSide = 256;

// A tile that says where it is: each pixel's red and green are its column and row in the
// tile, blue is a number of the tile's own. A stitched picture then tells, pixel by
// pixel, which world pixel it shows.
int TileNumber(int x, int y)
{
    // Tile 0,0 gives 5, tile 1,0 gives 42 and tile 0,1 gives 16, so neighbours differ. The
    // remainder keeps the number within one colour byte.
    return (x * 37 + y * 11 + 5) % 256;
}

// PNG loses nothing, so the colours that encode the position come back exactly. Columns and rows
// run from 0 to 255 and just fit a byte.
QByteArray TilePng(int x, int y)
{
    QImage tile(TileSide, TileSide, QImage::Format_RGB32);
    for (int row = 0; row < TileSide; ++row)
        for (int column = 0; column < TileSide; ++column)
            tile.setPixel(column, row, qRgb(column, row, TileNumber(x, y)));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    tile.save(&buffer, "PNG");
    return png;
}

// Has to agree with TileTemplate once its placeholders are filled in, or the server would not know
// the tile asked for.
QByteArray TilePath(int zoom, int x, int y)
{
    return QByteArray("/tiles/") + QByteArray::number(zoom) + '/' + QByteArray::number(x) + '/'
        + QByteArray::number(y) + ".png";
}

std::string TileTemplate(const TTestServer &server)
{
    return QString(server.BaseUrl() + u"/tiles/{z}/{x}/{y}.png"_s).toStdString();
}

// Serves the tiles of the zoom level that lie around the view (every one where the level
// is small), each with the extra headers.
void ServeTiles(TTestServer &server, const TMapView &view,
    const QList<QPair<QByteArray, QByteArray>> &headers = {})
{
    // The number of tiles along one side of the world: 1 at zoom 0, 1024 at zoom 10.
    const int across = 1 << view.Zoom;
    // World pixels divided by the tile side give a tile position with a fraction.
    const double centerX = WorldX(view.CenterLon, view.Zoom) / TileSide;
    const double centerY = WorldY(view.CenterLat, view.Zoom) / TileSide;
    // A whole picture width to either side, though half would cover the view. A picture 640 pixels
    // wide reaches 2.5 tiles each way, so rounding at the edges cannot leave a needed tile out.
    const double reachX = view.Width / double(TileSide);
    const double reachY = view.Height / double(TileSide);
    for (auto column = static_cast<long long>(centerX - reachX);
         column <= static_cast<long long>(centerX + reachX) + 1; ++column) {
        // Columns wrap around the world. At zoom 3, column 8 becomes 0 and column -1 becomes 7;
        // the added width is needed because the remainder of a negative number is negative in C++.
        const int x = static_cast<int>(((column % across) + across) % across);
        // Rows do not wrap: they are cut to the range from 0 to the last row, as there is nothing
        // past the poles.
        for (auto y = std::max(0LL, static_cast<long long>(centerY - reachY) - 1);
             y <= std::min(across - 1LL, static_cast<long long>(centerY + reachY) + 1); ++y) {
            TTestReply reply = Reply(TilePng(x, static_cast<int>(y)));
            reply.Headers = headers;
            server.SetReply(TilePath(view.Zoom, x, static_cast<int>(y)), reply);
        }
    }
}

TMapView View(double lat, double lon, int zoom, int width, int height)
{
    return TMapView {
        .CenterLat = lat, .CenterLon = lon, .Zoom = zoom, .Width = width, .Height = height
    };
}

// The first pixel of the picture that does not show the world pixel the maths puts
// there, outside the credit's corner; "" when every pixel does.
QString FirstWrongPixel(const QImage &picture, const TMapView &view)
{
    const int across = 1 << view.Zoom;
    const double centerX = WorldX(view.CenterLon, view.Zoom);
    const double centerY = WorldY(view.CenterLat, view.Zoom);
    // The world pixel holding the centre sits at the picture's middle pixel.
    const auto originX = static_cast<long long>(std::floor(centerX)) - view.Width / 2;
    // At zoom 0 with the centre at 0,0 and a picture of 640 by 640, the centre is world pixel 128,
    // so the origin is -192 and the first 192 rows lie outside the world.
    const auto originY = static_cast<long long>(std::floor(centerY)) - view.Height / 2;
    for (int py = 0; py < view.Height; ++py) {
        for (int px = 0; px < view.Width; ++px) {
            // Leaves out the last 199 columns of the last 19 rows, where the credit text may cover
            // the tiles.
            if (px > view.Width - 200 && py > view.Height - 20)
                continue; // the credit
            const long long worldX = originX + px;
            const long long worldY = originY + py;
            const QRgb got = picture.pixel(px, py);
            QRgb expected = qRgb(0xdd, 0xdd, 0xdd); // outside the world
            // Only the rows are tested against the world's edge; columns past it show the world
            // again.
            if (worldY >= 0 && worldY < static_cast<long long>(across) * TileSide) {
                // The floor matters left of the world's edge: world pixel -1 belongs to column -1,
                // while integer division would put it in column 0.
                const long long column = static_cast<long long>(std::floor(worldX / 256.0));
                const int x = static_cast<int>(((column % across) + across) % across);
                const int y = static_cast<int>(worldY / TileSide);
                // The same wrap inside a tile: world pixel -1 is pixel 255 of its tile.
                const auto inX = static_cast<int>(((worldX % TileSide) + TileSide) % TileSide);
                expected = qRgb(inX, static_cast<int>(worldY % TileSide), TileNumber(x, y));
            }
            // Compares the alpha byte too, and qRgb sets that to opaque, so the picture must have
            // no see-through pixels.
            if (got != expected) {
                return u"pixel %1,%2 is %3, expected %4"_s.arg(px).arg(py).arg(
                    QString::number(got, 16), QString::number(expected, 16));
            }
        }
    }
    return QString();
}

// Without a cache, a render has to get its tiles from the server.
TTileMaps Maps(const TTestServer &server, TUpstreamClient &upstream, TTileCache *cache = nullptr)
{
    return TTileMaps(TileTemplate(server), u"© test tiles"_s, upstream, cache);
}

// The contact given here ends up in the User-Agent header, which
// TileHostGetsTwoConnectionsAndOurName compares in full.
TUpstreamClient Upstream()
{
    return TUpstreamClient(
        TUpstreamOptions { .UserAgent = GatewayUserAgent(u"test@example.org"_s) });
}

// Samples every seventh pixel each way, which is enough to tell the pattern from a tile. Points
// outside the picture are skipped, so a tile position wholly outside it would count as a match;
// callers must pass one that is in view.
bool ShowsNoDataTile(const QImage &picture, QPoint tileAt)
{
    const QImage &pattern = NoDataTile();
    for (int y = 0; y < TileSide; y += 7)
        for (int x = 0; x < TileSide; x += 7) {
            const QPoint at = tileAt + QPoint(x, y);
            if (picture.rect().contains(at) && picture.pixel(at) != pattern.pixel(x, y))
                return false;
        }
    return true;
}

QByteArray ReadFixture(const char *name)
{
    return ReadTestData(u"gateway/"_s + QString::fromLatin1(name));
}

// The status code and places of a geocoder answer, read as the program reads them.
struct TReadAnswer
{
    int Status = 0;
    TPointList Places;
};

// The places go through the same XML reader as in the program, while the status is cut straight
// out of the text.
TReadAnswer ReadAnswer(const TServiceReply &reply)
{
    TReadAnswer answer;
    TMemoryStream stream;
    stream.Write(QByteArray::fromStdString(reply.Body));
    TXMLDocument document;
    document.LoadFromStream(stream);
    answer.Places = ReadPlaces(document);
    const auto body = QByteArray::fromStdString(reply.Body);
    const qsizetype code = body.indexOf("<code>");
    // The tag is six characters long and the code three digits, so <code>602</code> gives 602. The
    // body must contain the tag.
    answer.Status = body.mid(code + 6, 3).toInt();
    return answer;
}

} // namespace

// A slot whose name ends in _data fills a table, and QtTest runs the slot of the same name once
// for each of its rows.
class TGatewayTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before the tests, so that proxy settings of the machine do not come
    // between the client and the local server.
    void initTestCase() { ClearProxyEnvironment(); }

    void StitchesTheWorldPixelByPixel_data()
    {
        QTest::addColumn<TMapView>("view");
        QTest::newRow("St Petersburg, zoom 10") << View(59.944265, 30.319948, 10, 640, 640);
        // Odd sizes have no exact middle: the halves are rounded down to 150 and 99, and the
        // renderer has to round the same way as FirstWrongPixel.
        QTest::newRow("odd size, zoom 12") << View(55.75, 37.61, 12, 301, 199);
        // The world is 2048 pixels wide at zoom 3 and the centre lies at pixel 2047, so the right
        // half of the picture starts over at column 0.
        QTest::newRow("across the antimeridian") << View(65.0, 179.9, 3, 500, 300);
        // The world is 256 pixels wide here, so 640 pixels show it two and a half times, with 192
        // grey rows above it and 192 below.
        QTest::newRow("zoom 0: the world repeats, nothing past the poles")
            << View(0.0, 0.0, 0, 640, 640);
        // The world is 1024 pixels tall at zoom 2 and the centre is some 30 pixels above its end,
        // so most of the lower half is grey.
        QTest::newRow("south edge") << View(-84.0, -120.0, 2, 400, 400);
    }

    void StitchesTheWorldPixelByPixel()
    {
        QFETCH(TMapView, view);
        TTestServer server;
        ServeTiles(server, view);
        // The answer for paths ServeTiles did not set. A renderer that asks for a wrong tile gets
        // a 404, which then shows up in TilesMissing.
        server.SetReply(Reply("no such tile", 404));
        TUpstreamClient upstream = Upstream();

        const TStitchedMap map = Maps(server, upstream).Render(view, {});

        QCOMPARE(map.Image.size(), QSize(view.Width, view.Height));
        QCOMPARE(map.TilesMissing, 0);
        QVERIFY(map.TilesShown > 0);
        const QString wrong = FirstWrongPixel(map.Image, view);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        // One fetch a tile, even where the picture shows a tile twice.
        std::set<QByteArray> targets;
        for (const TRecordedRequest &request : server.Requests())
            QVERIFY2(targets.insert(request.Target).second, request.Target.constData());
    }

    void MarkersAndCreditOverTheTiles()
    {
        TTestServer server;
        const TMapView view = View(59.944265, 30.319948, 10, 640, 640);
        ServeTiles(server, view);
        TUpstreamClient upstream = Upstream();
        TMarker marker;
        marker.Lat = view.CenterLat;
        marker.Lon = view.CenterLon;

        const TStitchedMap map = Maps(server, upstream).Render(view, { marker });

        // The pin's head stands over its tip at the centre, in the marker's colour.
        const QColor head = map.Image.pixelColor(320, 320 - 24);
        QCOMPARE(head, marker.Color);
        // The credit's box is drawn over the bottom-right corner.
        const QString wrong = FirstWrongPixel(map.Image, view);
        // FirstWrongPixel skips the credit's corner, so the difference it finds here comes from
        // the marker. The credit gets the separate check below.
        QVERIFY(!wrong.isEmpty());
        QVERIFY(map.Image.pixel(639, 639) != qRgb(0, 0, 0));
    }

    void MissingAndBrokenTilesShowThePattern_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("429") << 429 << QByteArray("slow down");
        QTest::newRow("500") << 500 << QByteArray();
        QTest::newRow("not a picture") << 200 << QByteArray("<html>hello</html>");
        // A valid PNG, but 4000 pixels a side instead of 256. The lambda is called on the spot to
        // give the row its bytes.
        QTest::newRow("a picture of another size") << 200 << [] {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            QImage(4000, 4000, QImage::Format_RGB32).save(&buffer, "PNG");
            return png;
        }();
    }

    void MissingAndBrokenTilesShowThePattern()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        TTestServer server;
        // The whole world at zoom 1 is 512 pixels: tile 1,0 is the top-right quarter.
        const TMapView view = View(0, 0, 1, 512, 512);
        ServeTiles(server, view);
        // Has to come after ServeTiles, which sets a good reply for this same path.
        server.SetReply(TilePath(1, 1, 0), Reply(body, status));
        TUpstreamClient upstream = Upstream();

        const TStitchedMap map = Maps(server, upstream).Render(view, {});

        // The view shows four tiles: the broken one counts as missing and the other three still
        // appear.
        QCOMPARE(map.TilesMissing, 1);
        QCOMPARE(map.TilesShown, 3);
        QVERIFY(ShowsNoDataTile(map.Image, QPoint(256, 0)));
        // Makes sure that ShowsNoDataTile can tell a good tile from the pattern, without which the
        // check above would prove little.
        QVERIFY(!ShowsNoDataTile(map.Image, QPoint(0, 0)));
    }

    void StalledTileServerEndsWithinTheTimeOut()
    {
        TTestServer server;
        TTestReply stall;
        stall.StallBeforeHead = true;
        server.SetReply(stall);
        // A short limit, so the test need not sit through the default one.
        TUpstreamClient upstream(TUpstreamOptions {
            .UserAgent = "test", .TransferTimeout = std::chrono::milliseconds(300) });

        const TStitchedMap map = Maps(server, upstream).Render(View(0, 0, 1, 512, 512), {});

        // All four tiles of the 512-pixel world are given up, and the render still returns a
        // picture.
        QCOMPARE(map.TilesMissing, 4);
        QVERIFY(ShowsNoDataTile(map.Image, QPoint(0, 0)));
        // The tiles that waited for one of the two connections ended with the rest at the
        // time limit, instead of being started once the first two had given up.
        QVERIFY(server.Requests().size() <= 2);
    }

    void RepeatedViewComesFromTheCache()
    {
        QTemporaryDir folder;
        TTestServer server;
        const TMapView view = View(59.944265, 30.319948, 10, 640, 640);
        ServeTiles(server, view);
        TUpstreamClient upstream = Upstream();
        // Far more room than these tiles take, so nothing is dropped for lack of space between the
        // renders.
        TTileCache cache(folder.path(), 64 * 1024 * 1024);

        const TStitchedMap first = Maps(server, upstream, &cache).Render(view, {});
        const auto fetched = server.Requests().size();
        // One request for each tile shown. This holds because the view is much narrower than the
        // world at zoom 10, so no tile appears twice.
        QCOMPARE(fetched, std::size_t(first.TilesShown));
        const TStitchedMap second = Maps(server, upstream, &cache).Render(view, {});
        // The replies had no freshness headers, so this also relies on a fallback lifetime that
        // outlasts the test.
        QCOMPARE(server.Requests().size(), fetched);
        QCOMPARE(second.Image, first.Image);

        // And in the next run, from the disk.
        TTileCache reopened(folder.path(), 64 * 1024 * 1024);
        // A new cache on the same folder has to work out its size from the files it finds there.
        QCOMPARE(reopened.SizeBytes(), cache.SizeBytes());
        const TStitchedMap third = Maps(server, upstream, &reopened).Render(view, {});
        QCOMPARE(server.Requests().size(), fetched);
        QCOMPARE(third.Image, first.Image);
    }

    void StaleTileShownWhenTheUpstreamFails()
    {
        QTemporaryDir folder;
        TTestServer server;
        const TMapView view = View(0, 0, 0, 256, 256);
        // With max-age=0 the tile is stored but is out of date at once, so the next render has to
        // ask the server again.
        ServeTiles(server, view, { { "Cache-Control", "max-age=0" } });
        TUpstreamClient upstream = Upstream();
        TTileCache cache(folder.path(), 1024 * 1024);
        const TStitchedMap fresh = Maps(server, upstream, &cache).Render(view, {});
        QCOMPARE(fresh.TilesShown, 1);

        // Stale at once: asked again, and the failure shows the stale copy.
        server.SetReply(TilePath(0, 0, 0), Reply("overloaded", 503));
        const TStitchedMap stale = Maps(server, upstream, &cache).Render(view, {});
        // The second request shows that the server was really asked before the old copy was used.
        QCOMPARE(server.Requests().size(), std::size_t(2));
        // A stale tile counts as shown, not as missing.
        QCOMPARE(stale.TilesMissing, 0);
        QCOMPARE(stale.Image, fresh.Image);
    }

    void TileHostGetsTwoConnectionsAndOurName()
    {
        TTestServer server;
        for (int x = 0; x < 4; ++x)
            for (int y = 0; y < 4; ++y) {
                TTestReply reply = Reply(TilePng(x, y));
                // The delay keeps each connection busy for a while, so that a client opening more
                // than two would be caught with them open together.
                reply.Delay = std::chrono::milliseconds(30);
                server.SetReply(TilePath(2, x, y), reply);
            }
        TUpstreamClient upstream = Upstream();

        // 1024 pixels are four tiles a side, so the view takes all sixteen tiles of zoom 2.
        const TStitchedMap map = Maps(server, upstream).Render(View(0, 0, 2, 1024, 1024), {});

        QCOMPARE(map.TilesShown, 16);
        QCOMPARE(server.Requests().size(), std::size_t(16));
        QVERIFY2(server.MostOpenConnections() <= 2,
            qPrintable(QString::number(server.MostOpenConnections())));
        // The program's name and version, then the contact that Upstream passes in.
        const QByteArray agent = "ravelin-mapd/" RAVELIN_VERSION " (+test@example.org)";
        for (const TRecordedRequest &request : server.Requests())
            QCOMPARE(request.Header("User-Agent"), agent);
    }

    void CacheIsBoundedAndDropsTheLeastRecentlyUsed()
    {
        QTemporaryDir folder;
        const QByteArray tile(1000, 'x');
        // Room for three tiles with their 12-byte heads.
        TTileCache cache(folder.path(), 3 * 1012);
        const auto later = std::chrono::system_clock::now() + std::chrono::hours(1);
        cache.Store("a", tile, later);
        cache.Store("b", tile, later);
        cache.Store("c", tile, later);
        QVERIFY(cache.Find("a")); // a is now more recent than b
        // The order of last use is now b, c, a, so b is the one to go.
        cache.Store("d", tile, later);

        QVERIFY(cache.Find("a"));
        QVERIFY(!cache.Find("b"));
        QVERIFY(cache.Find("c"));
        QVERIFY(cache.Find("d"));
        QCOMPARE(cache.SizeBytes(), 3 * 1012);
        // One file for each entry: the dropped tile must leave the disk as well as the index.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), 3);
        QVERIFY(cache.Find("d")->Fresh());
        QCOMPARE(cache.Find("d")->Bytes, tile);
    }

    void FreshnessFromTheHeaders_data()
    {
        QTest::addColumn<QString>("cacheControl");
        QTest::addColumn<QString>("expires");
        QTest::addColumn<int>("freshSeconds");
        QTest::newRow("max-age") << u"public, max-age=600"_s << QString() << 600;
        QTest::newRow("max-age wins over Expires")
            << u"max-age=60"_s << u"Wed, 21 Oct 2099 07:28:00 GMT"_s << 60;
        QTest::newRow("no-cache") << u"no-cache"_s << QString() << 0;
        // The odd capitals check that the directive is read without regard to case.
        QTest::newRow("no-store") << u"No-Store"_s << QString() << 0;
        QTest::newRow("Expires") << QString() << u"Mon, 21 Dec 2026 01:00:00 GMT"_s << 3600;
        // An Expires value that is no date means already expired; it does not lead to the fallback
        // time.
        QTest::newRow("Expires that does not read") << QString() << u"0"_s << 0;
        // The fallback passed by the test is 24 hours, which is 86400 seconds.
        QTest::newRow("neither: the fallback") << QString() << QString() << 86400;
    }

    void FreshnessFromTheHeaders()
    {
        QFETCH(QString, cacheControl);
        QFETCH(QString, expires);
        QFETCH(int, freshSeconds);
        // A fixed moment in UTC, so the Expires row comes to exactly one hour whatever the
        // machine's clock or time zone.
        const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(
            QDateTime(QDate(2026, 12, 21), QTime(0, 0), Qt::UTC).toSecsSinceEpoch()));
        const auto until = FreshUntil(
            cacheControl.toStdString(), expires.toStdString(), now, std::chrono::hours(24));
        QCOMPARE(
            std::chrono::duration_cast<std::chrono::seconds>(until - now).count(), freshSeconds);
    }

    // The expected status is 200 when places were found, 602 when the geocoder knows none, and 610
    // when its answer is a refusal or cannot be read.
    void ReadsTheGeocodersJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("addresses");
        QTest::newRow("search") << ReadFixture("search.json") << 200
                                << QStringList { u"Троицкая площадь, 1, Санкт-Петербург, "
                                                 u"Санкт-Петербург, Россия"_s,
                                       u"Санкт-Петербург, Северо-Западный федеральный округ, "
                                       u"Россия"_s };
        QTest::newRow("reverse") << ReadFixture("reverse.json") << 200
                                 << QStringList { u"Троицкая площадь, 1, Санкт-Петербург, "
                                                  u"Санкт-Петербург, Россия"_s };
        QTest::newRow("nothing found") << QByteArray("[]") << 602 << QStringList();
        // An error given as plain text means that nothing was found there, while the error object
        // in the next row means that the request was refused.
        QTest::newRow("reverse finds nothing")
            << QByteArray(R"({"error":"Unable to geocode"})") << 602 << QStringList();
        QTest::newRow("refused") << QByteArray(R"({"error":{"code":400,"message":"bad"}})") << 610
                                 << QStringList();
        QTest::newRow("not JSON") << QByteArray("<html>busy</html>") << 610 << QStringList();
        // The first 300 bytes of a good answer. No place may be taken from the part that did
        // arrive.
        QTest::newRow("cut short") << ReadFixture("search.json").left(300) << 610 << QStringList();
        QTest::newRow("a number") << QByteArray("42") << 610 << QStringList();
    }

    void ReadsTheGeocodersJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, status);
        QFETCH(QStringList, addresses);
        const TGeocoderResult result = ReadNominatimAnswer(json);
        QCOMPARE(static_cast<int>(result.Status), status);
        QStringList got;
        for (const TFoundPlace &place : result.Places)
            got.append(place.Address);
        QCOMPARE(got, addresses);
        // A fault has to come with a reason in words as well as its code.
        if (status == 610)
            QVERIFY(!result.Reason.isEmpty());
    }

    void HouseAnswerInTheServicesForm()
    {
        const TGeocoderResult result = ReadNominatimAnswer(ReadFixture("reverse.json"));
        QCOMPARE(result.Places.size(), std::size_t(1));
        const TFoundPlace &place = result.Places.front();
        QCOMPARE(place.CountryCode, u"RU"_s);
        QCOMPARE(place.CountryName, u"Россия"_s);
        QCOMPARE(place.AdministrativeArea, u"Санкт-Петербург"_s);
        QCOMPARE(place.Locality, u"Санкт-Петербург"_s);
        QCOMPARE(place.Thoroughfare, u"Троицкая площадь"_s);
        QCOMPARE(place.Premise, u"1"_s);
        // QCOMPARE allows doubles a tiny relative difference, so these need not match to the last
        // bit.
        QCOMPARE(place.Lat, 59.9509717);
        QCOMPARE(place.Lon, 30.3263813);
        QCOMPARE(place.Box.South, 59.9506);
        QCOMPARE(place.Box.East, 30.3269);
    }

    void ServiceAnswersFromTheLiveGeocoder()
    {
        TTestServer server;
        server.SetReply("/geo/search", Reply(ReadFixture("search.json")));
        server.SetReply("/geo/reverse", Reply(ReadFixture("reverse.json")));
        TGatewayOptions options;
        // The address ends in a slash, and the path checked below has a single one before search:
        // joining must not double it.
        options.GeocoderUrl = QString(server.BaseUrl() + u"/geo/"_s).toStdString();
        // No pause between requests, as this test sends two in a row.
        options.GeocoderInterval = std::chrono::milliseconds(0);
        TGateway gateway(options);
        const TFakeMapData data;
        const TFakePlaceIndex places;
        const TMapService service(data, places, {}, &gateway);

        const TReadAnswer found = ReadAnswer(service.Geocode("q=Троицкая+площадь+1&output=xml"));
        QCOMPARE(found.Status, 200);
        QCOMPARE(found.Places.size(), std::size_t(2));
        // The service's answer gives coordinates to six decimals.
        QCOMPARE(found.Places[0]->Latitude, 59.950972);
        QCOMPARE(found.Places[0]->Longitude, 30.326381);

        // A query with ll instead of q is a search by position and goes to the reverse address.
        const TReadAnswer reverse
            = ReadAnswer(service.Geocode("ll=59.950972,30.326381&output=xml"));
        QCOMPARE(reverse.Status, 200);
        QCOMPARE(reverse.Places.size(), std::size_t(1));

        const auto requests = server.Requests();
        QCOMPARE(requests.size(), std::size_t(2));
        const QUrlQuery search(QUrl(QString::fromLatin1(requests[0].Target)).query());
        QCOMPARE(QUrl(QString::fromLatin1(requests[0].Target)).path(), u"/geo/search"_s);
        // The pluses of the incoming query were read as spaces before the text was sent on.
        QCOMPARE(search.queryItemValue(u"q"_s, QUrl::FullyDecoded), u"Троицкая площадь 1"_s);
        QCOMPARE(search.queryItemValue(u"accept-language"_s), u"ru"_s);
        QCOMPARE(search.queryItemValue(u"addressdetails"_s), u"1"_s);
        QCOMPARE(search.queryItemValue(u"limit"_s), u"10"_s);
        QCOMPARE(search.queryItemValue(u"format"_s), u"jsonv2"_s);
        const QUrlQuery at(QUrl(QString::fromLatin1(requests[1].Target)).query());
        QCOMPARE(at.queryItemValue(u"lat"_s), u"59.950972"_s);
        QCOMPARE(at.queryItemValue(u"lon"_s), u"30.326381"_s);
        // These options name no contact, so the header ends after the version.
        QCOMPARE(requests[0].Header("User-Agent"), QByteArray("ravelin-mapd/" RAVELIN_VERSION));

        // The same query again comes from the cache; an empty one never leaves the service.
        QCOMPARE(ReadAnswer(service.Geocode("q=%D0%A2%D1%80%D0%BE%D0%B8%D1%86%D0%BA%D0%B0%D1%8F+"
                                            "%D0%BF%D0%BB%D0%BE%D1%89%D0%B0%D0%B4%D1%8C+1"))
                     .Status,
            200);
        // Three pluses decode to blanks alone, which gives status 601 without a request.
        QCOMPARE(ReadAnswer(service.Geocode("q=+++")).Status, 601);
        QCOMPARE(server.Requests().size(), std::size_t(2));
    }

    // httpStatus is what the upstream server sends, and status is the code expected in the
    // service's own answer.
    void UpstreamFaultsGiveStatus610OrTheLocalAnswer_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<int>("status");
        QTest::newRow("429") << 429 << QByteArray("Too Many Requests") << false << 610;
        QTest::newRow("502") << 502 << QByteArray() << false << 610;
        QTest::newRow("JSON that does not parse") << 200 << QByteArray("[{") << false << 610;
        // An empty list is a valid answer, so the local index is not asked, though it does hold
        // the place.
        QTest::newRow("nothing found is no fault") << 200 << QByteArray("[]") << true << 602;
        QTest::newRow("429, local data answers") << 429 << QByteArray() << true << 200;
    }

    void UpstreamFaultsGiveStatus610OrTheLocalAnswer()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(bool, fallback);
        QFETCH(int, status);
        TTestServer server;
        server.SetReply(Reply(body, httpStatus));
        TGatewayOptions options;
        options.GeocoderUrl = server.BaseUrl().toStdString();
        options.GeocoderInterval = std::chrono::milliseconds(0);
        options.FallbackLocal = fallback;
        TGateway gateway(options);
        const TFakeMapData data;
        TFakePlaceIndex places;
        // The local index knows the place asked for, so a row with status 200 got its answer from
        // here, and a row with 610 shows that the index was left alone.
        places.Places.push_back(FoundPlace(u"Лесное"_s, u"Ленинградская область"_s, 60, 30));
        const TMapService service(data, places, {}, &gateway);

        const TServiceReply reply = service.Geocode("q=Лесное");
        // A fault of the geocoder is told inside the body; the HTTP status stays 200.
        QCOMPARE(reply.Status, 200);
        QCOMPARE(ReadAnswer(reply).Status, status);
        // Failures are not kept: the next request asks again.
        service.Geocode("q=Лесное");
        // Status 602 is an answer and is kept, so the second query sends nothing. After a fault
        // both queries reach the server, even when local data gave the answer.
        QCOMPARE(server.Requests().size(), std::size_t(status == 602 ? 1 : 2));
    }

    void GeocoderRequestsAreSpacedAndQueued()
    {
        TTestServer server;
        server.SetReply(Reply("[]"));
        TUpstreamClient upstream = Upstream();
        TNominatimGeocoder geocoder(TNominatimOptions { .BaseUrl = server.BaseUrl().toStdString(),
                                        .Interval = std::chrono::milliseconds(150),
                                        .MaxWaiting = 8 },
            upstream);
        QElapsedTimer timer;
        timer.start();
        // Three different texts, so that no answer kept from an earlier one could spare a request.
        for (const QString &query : { u"один"_s, u"два"_s, u"три"_s })
            QCOMPARE(geocoder.Search(query).Status, TGeocoderStatus::UnknownAddress);
        // Three requests, two intervals between them.
        QVERIFY2(timer.elapsed() >= 300, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(server.Requests().size(), std::size_t(3));

        // A queue with no room turns the caller away at once while a slot is taken.
        TRequestPacer pacer(std::chrono::minutes(1), 0);
        // The first slot is free at once. The next would be a minute away, and with no waiting
        // places the second call has to return false without blocking.
        QVERIFY(pacer.WaitForSlot());
        QVERIFY(!pacer.WaitForSlot());
    }

    void FullQueueIsA503()
    {
        TTestServer server;
        server.SetReply(Reply("[]"));
        TGatewayOptions options;
        options.GeocoderUrl = server.BaseUrl().toStdString();
        // A minute between requests and no room to wait, so a second query arriving within that
        // minute has to be refused.
        options.GeocoderInterval = std::chrono::minutes(1);
        options.GeocoderQueue = 0;
        TGateway gateway(options);
        const TFakeMapData data;
        const TFakePlaceIndex places;
        const TMapService service(data, places, {}, &gateway);

        // The empty list means that nothing was found, but it is still a proper answer with HTTP
        // status 200.
        QCOMPARE(service.Geocode("q=first").Status, 200);
        const TServiceReply refused = service.Geocode("q=second");
        // Here the HTTP status itself changes, unlike the upstream faults above, which are
        // reported in the body of a 200.
        QCOMPARE(refused.Status, 503);
        // The refused query must not have reached the server.
        QCOMPARE(server.Requests().size(), std::size_t(1));
    }

    void ServiceMapsFromTilesOrLocalData()
    {
        TTestServer server;
        ServeTiles(server, View(0, 0, 1, 512, 512));
        TGatewayOptions options;
        options.TileTemplate = TileTemplate(server);
        TGateway gateway(options);
        TFakeMapData data;
        const TFakePlaceIndex places;
        const TMapService live(data, places, {}, &gateway);
        // No gateway, so this service draws its map from the local data.
        const TMapService local(data, places, {});

        const TServiceReply reply = live.StaticMap("center=0,0&zoom=1&size=512x512");
        QCOMPARE(reply.Status, 200);
        QCOMPARE(reply.ContentType, std::string("image/png"));
        const QImage picture = QImage::fromData(QByteArray::fromStdString(reply.Body), "PNG");
        QCOMPARE(picture.size(), QSize(512, 512));
        // Tile 0,0 starts at the picture's corner, so pixel 10,10 has red 10, green 10 and blue 5.
        QCOMPARE(picture.pixel(10, 10), qRgb(10, 10, TileNumber(0, 0)));

        // With every tile failing, the local map when asked to fall back, else the pattern.
        server.SetReply(Reply("down", 503));
        // The replies ServeTiles set for single paths go before the general one, so each of the
        // four tiles has to be set to fail as well.
        for (int x = 0; x < 2; ++x)
            for (int y = 0; y < 2; ++y)
                server.SetReply(TilePath(1, x, y), Reply("down", 503));
        const QByteArray localMap
            = QByteArray::fromStdString(local.StaticMap("center=0,0&zoom=1&size=512x512").Body);
        // Changed after the first gateway was made. That gateway must go on with its earlier
        // settings, since live is expected below not to fall back.
        options.FallbackLocal = true;
        TGateway fallingBack(options);
        const TMapService withFallback(data, places, {}, &fallingBack);
        // Compared byte for byte, which works because both services draw the same data with the
        // same query.
        QCOMPARE(QByteArray::fromStdString(
                     withFallback.StaticMap("center=0,0&zoom=1&size=512x512").Body),
            localMap);
        // The same request to live as at the start. It must show the pattern now, so the good
        // tiles of the first picture may not have been kept.
        const QImage pattern = QImage::fromData(
            QByteArray::fromStdString(live.StaticMap("center=0,0&zoom=1&size=512x512").Body),
            "PNG");
        QVERIFY(ShowsNoDataTile(pattern.convertToFormat(QImage::Format_RGB32), QPoint(0, 0)));
    }

    void UsageRulesAreChecked_data()
    {
        QTest::addColumn<QString>("tiles");
        QTest::addColumn<QString>("geocoder");
        QTest::addColumn<QString>("contact");
        QTest::addColumn<bool>("accepted");
        const QString osmTiles = u"https://tile.openstreetmap.org/{z}/{x}/{y}.png"_s;
        const QString osmGeocoder = u"https://nominatim.openstreetmap.org"_s;
        QTest::newRow("public tiles without a contact")
            << osmTiles << QString() << QString() << false;
        QTest::newRow("public tiles with a contact")
            << osmTiles << QString() << u"me@example.org"_s << true;
        // A contact of blanks alone counts as none.
        QTest::newRow("public geocoder without a contact")
            << QString() << osmGeocoder << u"  "_s << false;
        QTest::newRow("a/b/c tile names are public too")
            << u"https://a.tile.openstreetmap.org/{z}/{x}/{y}.png"_s << QString() << QString()
            << false;
        QTest::newRow("self-hosted needs no contact")
            << u"http://tiles.example.org/{z}/{x}/{y}.png"_s << u"http://127.0.0.1:8080"_s
            << QString() << true;
        // The public name is only the beginning of this host, so the check has to go by the end of
        // the host name.
        QTest::newRow("a look-alike host is not the public one")
            << u"http://openstreetmap.org.example.com/{z}/{x}/{y}.png"_s << QString() << QString()
            << true;
        QTest::newRow("template without {y}")
            << u"http://tiles.example.org/{z}/{x}.png"_s << QString() << QString() << false;
        QTest::newRow("template of another scheme")
            << u"file:///tmp/{z}/{x}/{y}.png"_s << QString() << QString() << false;
        // The geocoder adds its own path and query to this address, so the address may not bring a
        // query along.
        QTest::newRow("geocoder with a query")
            << QString() << u"http://127.0.0.1/?a=b"_s << QString() << false;
        // The contact becomes part of the User-Agent header, and a line break in it would end that
        // header early.
        QTest::newRow("contact that would add a header")
            << u"http://tiles.example.org/{z}/{x}/{y}.png"_s << QString() << u"me\r\nX-Evil: 1"_s
            << false;
    }

    void UsageRulesAreChecked()
    {
        QFETCH(QString, tiles);
        QFETCH(QString, geocoder);
        QFETCH(QString, contact);
        QFETCH(bool, accepted);
        TGatewayOptions options;
        options.TileTemplate = tiles.toStdString();
        options.GeocoderUrl = geocoder.toStdString();
        options.Contact = contact;
        const auto reason = CheckGatewayOptions(options);
        // A reason means that the options were refused, so having one must be the opposite of
        // accepted.
        QVERIFY2(reason.has_value() != accepted, qPrintable(reason.value_or(u"accepted"_s)));
    }

    void SettingsFileNamesTheSources()
    {
        QTemporaryDir folder;
        // The key of the same name under another section must be ignored, the quotes around the
        // geocoder's address dropped, and the comma kept inside the contact, though QSettings
        // would take it for a list separator.
        const QString path = WriteTestFile(folder.filePath(u"ravelin-mapd.conf"_s),
            "[service]\ntiles = ignored\n[gateway]\n"
            "tiles = https://tile.openstreetmap.org/{z}/{x}/{y}.png\n"
            "geocoder = \"https://nominatim.openstreetmap.org\"\n"
            "contact = maps@example.org, ops\nfallback = local\ntileCacheMegabytes = 64\n");
        TGatewayOptions options;
        // No value means that the file was read without complaint.
        QCOMPARE(ReadGatewaySettings(path, options), std::nullopt);
        QCOMPARE(
            options.TileTemplate, std::string("https://tile.openstreetmap.org/{z}/{x}/{y}.png"));
        QCOMPARE(options.GeocoderUrl, std::string("https://nominatim.openstreetmap.org"));
        QCOMPARE(options.Contact, u"maps@example.org, ops"_s);
        QVERIFY(options.FallbackLocal);
        // The file gives megabytes and the option holds bytes: 64 becomes 67108864.
        QCOMPARE(options.TileCacheBytes, std::int64_t(64) * 1024 * 1024);
        QCOMPARE(CheckGatewayOptions(options), std::nullopt);

        const QString wrong
            = WriteTestFile(folder.filePath(u"wrong.conf"_s), "[gateway]\nfallback = sometimes\n");
        // A fallback word that is not known is reported, not passed over.
        QVERIFY(ReadGatewaySettings(wrong, options).has_value());
    }
};

// Not the guiless variant used by the other tests: drawing text such as the credit into a picture
// needs a GUI application object.
QTEST_MAIN(TGatewayTest)
#include "test_gateway.moc"
