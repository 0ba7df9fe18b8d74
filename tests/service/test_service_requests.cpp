/*
 * Table-driven Qt tests follow a request from its raw query string to the reply. The parsers for
 * queries, markers and map views are called directly, and their refusals are caught as
 * EBadRequest; BadRequests then sends similar faults through TMapService and expects the same
 * reason texts as the body of a 400 reply. The remaining tests cover hiding the key in a logged
 * target, answering If-None-Match by entity tag, and the digest of a data file. A _data function
 * fills the table for the test of the same name, so its column names and types must agree with the
 * QFETCH lines there. The tests share no state: those that need a service build their own, over
 * fake map data and places.
 */
#include "service/MapService.h"
#include "service/QueryString.h"
#include "service/StaticMapRequest.h"
#include "tests/support/FakeMapData.h"
#include "tests/support/TestData.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

// Test columns hold their values through Qt's meta-type system, and MarkerGrammar has a column of
// this type.
Q_DECLARE_METATYPE(TMarkerSize)

class TServiceRequestsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order declared. A slot ending in _data is not a test
    // itself: it is called first, and its partner then runs once for every row it added.
    void QueryDecoding_data();
    void QueryDecoding();
    void QueryRefusals_data();
    void QueryRefusals();
    void MarkerGrammar_data();
    void MarkerGrammar();
    void MarkerRefusals_data();
    void MarkerRefusals();
    void MarkerCount();
    void StaticMapView_data();
    void StaticMapView();
    void BadRequests_data();
    void BadRequests();
    void MaskedTarget_data();
    void MaskedTarget();
    void ConditionalAnswers_data();
    void ConditionalAnswers();
    void DataDigestFollowsTheBytes();
};

void TServiceRequestsTest::QueryDecoding_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("value"); // null: absent

    // The program's own encoding of "улица Ленина".
    QTest::newRow("form-encoded Cyrillic")
        << "q=%D1%83%D0%BB%D0%B8%D1%86%D0%B0+%D0%9B%D0%B5%D0%BD%D0%B8%D0%BD%D0%B0&output=xml"_ba
        << "q"_ba << u"улица Ленина"_s;
    // A plus has to become a space before percent-escapes are decoded. In the other order %2B
    // would turn into a plus and then into a space, giving "a b c" instead of "a b+c".
    QTest::newRow("plus is a space, %2B a plus") << "q=a+b%2Bc"_ba
                                                 << "q"_ba << u"a b+c"_s;
    QTest::newRow("lower-case hex") << "q=%d0%b0"_ba
                                    << "q"_ba << u"а"_s;
    // The decoded bar is what ReadMarkers splits on, so an encoded list of markers reads the same
    // as a plain one.
    QTest::newRow("%7C is a bar") << "markers=1,2%7C3,4"_ba
                                  << "markers"_ba << u"1,2|3,4"_s;
    QTest::newRow("first of repeated names") << "zoom=3&zoom=4"_ba
                                             << "zoom"_ba << u"3"_s;
    QTest::newRow("name without value") << "key&x=1"_ba
                                        << "key"_ba << u""_s;
    QTest::newRow("empty value is not absent") << "key=&x=1"_ba
                                               << "key"_ba << u""_s;
    QTest::newRow("absent") << "q=1"_ba
                            << "ll"_ba << QString();
    QTest::newRow("names count case") << "Q=1"_ba
                                      << "q"_ba << QString();
    QTest::newRow("empty items passed over") << "&&q=x&&"_ba
                                             << "q"_ba << u"x"_s;
    QTest::newRow("encoded name") << "k%65y=s"_ba
                                  << "key"_ba << u"s"_s;
    // An item is cut at its first equals sign only; the later ones belong to the value.
    QTest::newRow("equals inside value") << "q=a=b"_ba
                                         << "q"_ba << u"a=b"_s;
    QTest::newRow("empty query") << ""_ba
                                 << "q"_ba << QString();
}

void TServiceRequestsTest::QueryDecoding()
{
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, name);
    QFETCH(QString, value);
    const auto parameters = TQueryParameters::Parse(query.toStdString());
    const auto found = parameters.Value(name.toStdString());
    // The null string marks a name that must not be found. isNull is tested rather than isEmpty,
    // because a name given with an empty value must be found.
    QCOMPARE(found.has_value(), !value.isNull());
    if (found)
        QCOMPARE(*found, value);
}

void TServiceRequestsTest::QueryRefusals_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("reason");

    const QString percent = u"malformed percent-encoding in the query string"_s;
    const QString utf8 = u"query string is not valid UTF-8"_s;
    QTest::newRow("lone percent") << "q=%"_ba << percent;
    QTest::newRow("one hex digit at the end") << "q=%4"_ba << percent;
    QTest::newRow("non-hex digits") << "q=%zz"_ba << percent;
    QTest::newRow("percent in a name") << "%g=1"_ba << percent;
    // C3 announces a two-byte character, but 28 is a plain "(" and not a continuation byte. The
    // escapes themselves are well formed, so the refusal comes from the UTF-8 check on the decoded
    // bytes.
    QTest::newRow("bad continuation") << "q=%C3%28"_ba << utf8;
    QTest::newRow("truncated sequence") << "q=%D0"_ba << utf8;
    // C0 AF spells "/" (2F) in two bytes where one is enough. UTF-8 allows only the shortest form,
    // so this must be refused and not read as a slash.
    QTest::newRow("overlong slash") << "q=%C0%AF"_ba << utf8;
    // ED A0 80 would decode to U+D800, half of a UTF-16 pair, which is not a character of its own
    // and has no valid UTF-8 form.
    QTest::newRow("surrogate") << "q=%ED%A0%80"_ba << utf8;
    QTest::newRow("windows-1251 bytes") << "q=%EF%F0%E8"_ba << utf8;
    // The byte FF occurs nowhere in UTF-8. It stands here unescaped and in a name, so the check
    // must cover more than decoded escapes and values.
    QTest::newRow("raw byte in name") << "\xff=1"_ba << utf8;
    // The two bytes of "q=" count towards the limit, so this query is over it by two. The reason
    // spells out 4096, so a change of MaxQueryLength needs this text changed as well.
    QTest::newRow("too long") << "q="_ba + QByteArray(MaxQueryLength, 'a')
                              << u"query string too long (at most 4096 bytes)"_s;
}

void TServiceRequestsTest::QueryRefusals()
{
    QFETCH(QByteArray, query);
    QFETCH(QString, reason);
    try {
        TQueryParameters::Parse(query.toStdString());
        // Reached only when Parse returns normally. Just EBadRequest counts as a refusal; an
        // exception of another type is not caught here and does not pass for one.
        QFAIL("the query was accepted");
    } catch (const EBadRequest &error) {
        QCOMPARE(error.Message(), reason);
    }
}

void TServiceRequestsTest::MarkerGrammar_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("lat");
    QTest::addColumn<double>("lon");
    QTest::addColumn<TMarkerSize>("size");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QString>("label");

    // The default colour is taken from a fresh TMarker, so the rows without a colour follow the
    // default. The "reds" row uses it too, and therefore also requires that the word "red" mean
    // that same colour.
    const QColor red = TMarker().Color;
    const QColor blue(0x2a, 0x6f, 0xdb);
    // A style is an optional size, an optional colour and an optional single letter or digit, in
    // that order. "blues" is thus blue with the label S, and "midgreen7" below is mid, green and
    // 7.
    QTest::newRow("blues: normal blue S") << u"59.944265,30.319948,blues"_s << 59.944265
                                          << 30.319948 << TMarkerSize::Normal << blue << u"S"_s;
    QTest::newRow("no style: normal red") << u"55.755826,37.617300"_s << 55.755826 << 37.6173
                                          << TMarkerSize::Normal << red << QString();
    // The trailing comma makes a third, empty part, which counts as no style and not as a
    // malformed marker.
    QTest::newRow("empty style") << u"1,2,"_s << 1.0 << 2.0 << TMarkerSize::Normal << red
                                 << QString();
    QTest::newRow("size alone") << u"-33.5,-70.25,tiny"_s << -33.5 << -70.25 << TMarkerSize::Tiny
                                << red << QString();
    QTest::newRow("size, colour, digit") << u"0,0,midgreen7"_s << 0.0 << 0.0 << TMarkerSize::Mid
                                         << QColor(0x2e, 0x9e, 0x3e) << u"7"_s;
    // The size word is taken whole before a label is looked for: "smalls" is small with the label
    // S, not a label followed by leftovers.
    QTest::newRow("small with letter")
        << u"0,0,smalls"_s << 0.0 << 0.0 << TMarkerSize::Small << red << u"S"_s;
    QTest::newRow("letter alone, upper-cased")
        << u"0,0,a"_s << 0.0 << 0.0 << TMarkerSize::Normal << red << u"A"_s;
    QTest::newRow("any letter case")
        << u"0,0,MIDBlueX"_s << 0.0 << 0.0 << TMarkerSize::Mid << blue << u"X"_s;
    QTest::newRow("colour then its own letter")
        << u"0,0,reds"_s << 0.0 << 0.0 << TMarkerSize::Normal << red << u"S"_s;
    QTest::newRow("extremes") << u"90,180"_s << 90.0 << 180.0 << TMarkerSize::Normal << red
                              << QString();
    // Coordinates may carry spaces and an exponent: " 5.9e1 " is 59. The zoom parameter is
    // stricter and refuses "1e1", as BadRequests checks.
    QTest::newRow("number grammar: exponent and spaces")
        << u" 5.9e1 ,3e1"_s << 59.0 << 30.0 << TMarkerSize::Normal << red << QString();
}

void TServiceRequestsTest::MarkerGrammar()
{
    QFETCH(QString, text);
    QFETCH(double, lat);
    QFETCH(double, lon);
    QFETCH(TMarkerSize, size);
    QFETCH(QColor, color);
    QFETCH(QString, label);

    const auto markers = ReadMarkers(text);
    QCOMPARE(markers.size(), std::size_t(1));
    // QCOMPARE allows doubles a tiny relative difference. Around an expected zero that tolerance
    // shrinks to nothing, so the "0,0" rows need exact zeros.
    QCOMPARE(markers[0].Lat, lat);
    QCOMPARE(markers[0].Lon, lon);
    QCOMPARE(markers[0].Size, size);
    QCOMPARE(markers[0].Color, color);
    // A marker without a label has to match the rows that hold QString(). A null QChar turned
    // straight into a string would give one character, U+0000, and the comparison would fail.
    QCOMPARE(markers[0].Label.isNull() ? QString() : QString(markers[0].Label), label);
}

void TServiceRequestsTest::MarkerRefusals_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");

    // After "blue" and the label "s" one more "s" is left over, and anything left over refuses the
    // whole style.
    QTest::newRow("style with two letters") << u"1,2,bluess"_s << u"unknown marker style"_s;
    QTest::newRow("unknown word") << u"1,2,huge"_s << u"unknown marker style"_s;
    QTest::newRow("punctuation") << u"1,2,blue!"_s << u"unknown marker style"_s;
    QTest::newRow("non-ASCII letter") << u"1,2,ж"_s << u"unknown marker style"_s;
    QTest::newRow("size after colour") << u"1,2,bluetiny"_s << u"unknown marker style"_s;
    QTest::newRow("one number") << u"59.9"_s << u"malformed marker 1: expected lat,lon[,style]"_s;
    QTest::newRow("four parts") << u"1,2,3,4"_s
                                << u"malformed marker 1: expected lat,lon[,style]"_s;
    // Decimal commas split into four parts, 59, 9, 30 and 3, so the text is refused and not read
    // as some other place.
    QTest::newRow("decimal commas")
        << u"59,9,30,3"_s << u"malformed marker 1: expected lat,lon[,style]"_s;
    QTest::newRow("letters for numbers")
        << u"1,2|a,b"_s << u"malformed marker 2: expected lat,lon[,style]"_s;
    QTest::newRow("latitude out of range") << u"90.5,0"_s << u"marker 1 is out of range"_s;
    // The number in the message is the marker's position between the bars, empty items included.
    // The two empty items yield no marker but still count, so the faulty one is number 3.
    QTest::newRow("longitude out of range") << u"||0,-180.1"_s << u"marker 3 is out of range"_s;
    // 1e999 does not fit a double. It is reported as a malformed number, not as a latitude out of
    // range.
    QTest::newRow("overflowing number")
        << u"1e999,0"_s << u"malformed marker 1: expected lat,lon[,style]"_s;
}

void TServiceRequestsTest::MarkerRefusals()
{
    QFETCH(QString, text);
    QFETCH(QString, reason);
    try {
        ReadMarkers(text);
        QFAIL("the markers were accepted");
    } catch (const EBadRequest &error) {
        QCOMPARE(error.Message(), reason);
    }
}

void TServiceRequestsTest::MarkerCount()
{
    // The point-set form ends every marker with "|".
    QString fifty;
    // The latitudes run from 0 to 49, inside the permitted range, so only the count is put to the
    // test. The text ends with a bar, and the empty item after it must not count as one marker too
    // many.
    for (int i = 0; i < MaxMarkers; ++i)
        fifty += u"%1.000000,30.000000|"_s.arg(i);
    const auto markers = ReadMarkers(fifty);
    QCOMPARE(markers.size(), std::size_t(MaxMarkers));
    QCOMPARE(markers[49].Lat, 49.0);
    QVERIFY(ReadMarkers(u"|||"_s).empty());

    try {
        // The list already ends with a bar, so the appended "1,1" becomes a marker of its own, the
        // first one over the limit.
        ReadMarkers(QString(fifty + u"1,1"_s));
        QFAIL("51 markers were accepted");
    } catch (const EBadRequest &error) {
        QCOMPARE(error.Message(), u"too many markers (at most 50)"_s);
    }
}

void TServiceRequestsTest::StaticMapView_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("centerLat");
    QTest::addColumn<double>("centerLon");
    QTest::addColumn<int>("markers");

    QTest::newRow("single-point form")
        << "center=59.944265,30.319948&zoom=10&size=640x640&markers=59.944265,30.319948,blues&maptype=mobile&key="_ba
        << 10 << 640 << 640 << 59.944265 << 30.319948 << 1;
    // Without center and zoom the view is fitted to the markers. The centre's longitude is the
    // plain mean of 30.319948 and 37.6173. The latitude is not: the mean would be about 57.85,
    // while 57.911025 is the midpoint on the Mercator map, where the scale grows towards the
    // poles.
    QTest::newRow("point-set form fits its markers")
        << "size=640x640&markers=59.944265,30.319948|55.755826,37.617300|&maptype=mobile&key=k"_ba
        << 6 << 640 << 640 << 57.911025 << 33.968624 << 2;
    // A single marker spans no area to fit a zoom to, so the fixed SinglePlaceZoom is used and the
    // marker itself becomes the centre.
    QTest::newRow("point-set form with %7C and one marker")
        << "size=640x640&markers=55.755826,37.617300%7C&maptype=mobile"_ba << SinglePlaceZoom << 640
        << 640 << 55.755826 << 37.6173 << 1;
    // The sides are clamped separately: 2000 and 641 both come down to 640, with no attempt to
    // keep the proportions.
    QTest::newRow("larger sizes clamped")
        << "center=0,0&zoom=0&size=2000x641"_ba << 0 << 640 << 640 << 0.0 << 0.0 << 0;
    QTest::newRow("smaller sizes kept")
        << "center=-33.5,-70.5&zoom=17&size=1x320"_ba << 17 << 1 << 320 << -33.5 << -70.5 << 0;
    QTest::newRow("unknown parameters ignored")
        << "center=1,2&zoom=3&size=100x100&maptype=satellite&sensor=false&format=gif"_ba << 3 << 100
        << 100 << 1.0 << 2.0 << 0;
}

void TServiceRequestsTest::StaticMapView()
{
    QFETCH(QByteArray, query);
    QFETCH(int, zoom);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, centerLat);
    QFETCH(double, centerLon);
    QFETCH(int, markers);

    const auto request = ReadStaticMapRequest(TQueryParameters::Parse(query.toStdString()));
    QCOMPARE(request.View.Zoom, zoom);
    QCOMPARE(request.View.Width, width);
    QCOMPARE(request.View.Height, height);
    // A fitted centre comes from projection arithmetic and the expected values are rounded to six
    // decimals, so an exact comparison would fail. On failure the latitude obtained is printed.
    QVERIFY2(std::abs(request.View.CenterLat - centerLat) < 1e-5,
        qPrintable(QString::number(request.View.CenterLat, 'f', 6)));
    QVERIFY(std::abs(request.View.CenterLon - centerLon) < 1e-5);
    QCOMPARE(request.Markers.size(), std::size_t(markers));
}

void TServiceRequestsTest::BadRequests_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QByteArray>("reason");

    const QByteArray map = "/staticmap";
    const QByteArray geo = "/maps/geo";
    QTest::newRow("size missing") << map << "center=1,2&zoom=3"_ba
                                  << "size is missing"_ba;
    // A zero side, a sign, a fraction and a capital X are all malformed. So is 1234567x1, although
    // the moderately large 2000x641 in StaticMapView is accepted and clamped.
    for (const char *size :
        { "640", "640x", "x640", "0x640", "-1x5", "640x640x1", "6.4x640", "1234567x1", "640X640" })
        QTest::newRow(qPrintable(u"size "_s + QLatin1StringView(size)))
            << map << "center=1,2&zoom=3&size="_ba + size
            << "malformed size: expected WIDTHxHEIGHT"_ba;
    QTest::newRow("center without zoom") << map << "center=1,2&size=64x64"_ba
                                         << "center and zoom go together"_ba;
    // Markers do not make up for a lone zoom: the view is not fitted when only half of the pair is
    // given.
    QTest::newRow("zoom without center") << map << "zoom=2&size=64x64&markers=1,2"_ba
                                         << "center and zoom go together"_ba;
    QTest::newRow("nothing to show") << map << "size=640x640&markers=&maptype=mobile&key="_ba
                                     << "no center and zoom, and no markers to fit"_ba;
    QTest::newRow("center one number") << map << "center=59.9&zoom=3&size=64x64"_ba
                                       << "malformed center: expected lat,lon"_ba;
    QTest::newRow("center decimal comma") << map << "center=59,9,30,3&zoom=3&size=64x64"_ba
                                          << "malformed center: expected lat,lon"_ba;
    QTest::newRow("center text") << map << "center=Moscow&zoom=3&size=64x64"_ba
                                 << "malformed center: expected lat,lon"_ba;
    QTest::newRow("center latitude") << map << "center=-91,0&zoom=3&size=64x64"_ba
                                     << "center is out of range"_ba;
    QTest::newRow("center longitude") << map << "center=0,180.5&zoom=3&size=64x64"_ba
                                      << "center is out of range"_ba;
    QTest::newRow("zoom 19") << map << "center=0,0&zoom=19&size=64x64"_ba
                             << "zoom is out of range (0-18)"_ba;
    // -1 is a proper whole number, so it fails on range. "1e1", the empty text and a value too
    // large for an int fail earlier, as malformed.
    QTest::newRow("zoom -1") << map << "center=0,0&zoom=-1&size=64x64"_ba
                             << "zoom is out of range (0-18)"_ba;
    QTest::newRow("zoom 1e1") << map << "center=0,0&zoom=1e1&size=64x64"_ba
                              << "malformed zoom"_ba;
    QTest::newRow("zoom empty") << map << "center=0,0&zoom=&size=64x64"_ba
                                << "malformed zoom"_ba;
    QTest::newRow("zoom huge") << map << "center=0,0&zoom=99999999999&size=64x64"_ba
                               << "malformed zoom"_ba;
    QTest::newRow("marker") << map << "size=64x64&markers=1,2,3,4"_ba
                            << "malformed marker 1: expected lat,lon[,style]"_ba;
    QTest::newRow("marker style") << map << "size=64x64&markers=1,2,fancy"_ba
                                  << "unknown marker style"_ba;
    QTest::newRow("map percent") << map << "size=64x64&markers=1,2%"_ba
                                 << "malformed percent-encoding in the query string"_ba;
    // 5000 bars alone would read as a list of no markers. The expected reason is the length, so
    // the limit applies before the markers are looked at.
    QTest::newRow("map too long") << map << "size=64x64&markers="_ba + QByteArray(5000, '|')
                                  << "query string too long (at most 4096 bytes)"_ba;

    QTest::newRow("ll one number") << geo << "ll=59.9&output=xml"_ba
                                   << "malformed ll: expected lat,lon"_ba;
    QTest::newRow("ll empty") << geo << "ll=&output=xml"_ba
                              << "malformed ll: expected lat,lon"_ba;
    QTest::newRow("ll letters") << geo << "ll=a,b"_ba
                                << "malformed ll: expected lat,lon"_ba;
    QTest::newRow("ll latitude") << geo << "ll=90.000001,0"_ba
                                 << "ll is out of range"_ba;
    QTest::newRow("ll longitude") << geo << "ll=0,-181"_ba
                                  << "ll is out of range"_ba;
    QTest::newRow("q and ll") << geo << "q=a&ll=1,2"_ba
                              << "q and ll exclude each other"_ba;
    QTest::newRow("output json") << geo << "q=a&output=json"_ba
                                 << "unsupported output: only xml is answered"_ba;
    QTest::newRow("q not UTF-8") << geo << "q=%CF%F0%E8&output=xml"_ba
                                 << "query string is not valid UTF-8"_ba;
    // "q=" and 4095 letters make 4097 bytes, one more than is allowed.
    QTest::newRow("q too long") << geo << "q="_ba + QByteArray(4095, 'a')
                                << "query string too long (at most 4096 bytes)"_ba;
}

void TServiceRequestsTest::BadRequests()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, reason);

    const TFakeMapData data;
    const TFakePlaceIndex places;
    // With an empty set of keys no key is asked for. The rows without one therefore reach the
    // parameter checks and get 400, where a service with keys may answer 403.
    const TMapService service(data, places, {});
    const TServiceReply reply = path == "/staticmap" ? service.StaticMap(query.toStdString())
                                                     : service.Geocode(query.toStdString());
    QCOMPARE(reply.Status, 400);
    QCOMPARE(reply.ContentType, std::string("text/plain; charset=utf-8"));
    // One line: the reason and its line feed.
    QCOMPARE(QByteArray::fromStdString(reply.Body), reason + '\n');
}

void TServiceRequestsTest::MaskedTarget_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("logged");

    QTest::newRow("geocoder") << "/maps/geo?q=a&output=xml&key=SECRET&gl=ru"_ba
                              << "/maps/geo?q=a&output=xml&key=***&gl=ru"_ba;
    QTest::newRow("key last") << "/staticmap?size=1x1&key=SECRET"_ba
                              << "/staticmap?size=1x1&key=***"_ba;
    QTest::newRow("key first and repeated") << "/x?key=A&key=B"_ba
                                            << "/x?key=***&key=***"_ba;
    // The mask appears even when the value is empty, so the log does not tell an empty key from a
    // filled one.
    QTest::newRow("empty key") << "/x?key="_ba
                               << "/x?key=***"_ba;
    // The name is decoded for the comparison but logged as it was written; only the value is
    // replaced.
    QTest::newRow("encoded name") << "/x?k%65y=SECRET"_ba
                                  << "/x?k%65y=***"_ba;
    QTest::newRow("upper case name") << "/x?KEY=SECRET"_ba
                                     << "/x?KEY=***"_ba;
    QTest::newRow("other names kept") << "/x?monkey=1&keys=2"_ba
                                      << "/x?monkey=1&keys=2"_ba;
    QTest::newRow("no query") << "/health"_ba
                              << "/health"_ba;
    // The backslash is escaped along with the control bytes. Otherwise a literal "\x1B" typed into
    // a request would look the same in the log as a real escape byte.
    QTest::newRow("control bytes escaped") << "/x?q=\x1b[2J\\"_ba
                                           << "/x?q=\\x1B[2J\\x5C"_ba;
    QTest::newRow("high bytes escaped") << "/x?q=\xd0\xb0&key=\xd0\xb0"_ba
                                        << "/x?q=\\xD0\\xB0&key=***"_ba;
    // Near misses that a lenient reader may still take for the key.
    QTest::newRow("name with a plus") << "/x?key+=S"_ba
                                      << "/x?key+=***"_ba;
    QTest::newRow("encoded space before") << "/x?%20key=S"_ba
                                          << "/x?%20key=***"_ba;
    QTest::newRow("encoded NUL after") << "/x?key%00=S"_ba
                                       << "/x?key%00=***"_ba;
    QTest::newRow("semicolon separator") << "/x?a=1;key=S"_ba
                                         << "/x?a=1;key=***"_ba;
    QTest::newRow("semicolon in the path") << "/x;key=S"_ba
                                           << "/x;key=***"_ba;
    QTest::newRow("array name") << "/x?KEY[]=S"_ba
                                << "/x?KEY[]=***"_ba;
    QTest::newRow("name that does not decode") << "/x?key%zz=S"_ba
                                               << "/x?key%zz=***"_ba;
    // A value that cannot be decoded is hidden under any name, and in the next row an undecodable
    // item without an equals sign is hidden whole.
    QTest::newRow("value that does not decode") << "/x?q=S%z"_ba
                                                << "/x?q=***"_ba;
    QTest::newRow("item that does not decode") << "/x?a=1&S%zz"_ba
                                               << "/x?a=1&***"_ba;
    // The value runs up to the next "&", so the fragment mark and the text after it are hidden
    // with the key.
    QTest::newRow("fragment after the key") << "/x?key=S#f&q=1"_ba
                                            << "/x?key=***&q=1"_ba;
}

void TServiceRequestsTest::MaskedTarget()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, logged);
    // The leading :: is needed: inside the class the plain name finds this test slot, which takes
    // no arguments, and not the function under test.
    QCOMPARE(QByteArray::fromStdString(::MaskedTarget(target.toStdString())), logged);
}

void TServiceRequestsTest::ConditionalAnswers_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QByteArray>("ifNoneMatch"); // "TAG" stands for the first answer's tag
    QTest::addColumn<int>("status");

    const QByteArray map = "/staticmap"_ba;
    const QByteArray geo = "/maps/geo"_ba;
    const QByteArray mapQuery = "center=1,2&zoom=3&size=64x64&key=k"_ba;
    QTest::newRow("same map") << map << mapQuery << "TAG"_ba << 304;
    // The parameters come in another order and %2C stands for the comma, yet the tag must match:
    // it depends on what the request means, not on its spelling.
    QTest::newRow("same map, reordered and encoded")
        << map << "size=64x64&key=k&zoom=3&center=1%2C2"_ba
        << "TAG"_ba << 304;
    QTest::newRow("weak form and lists") << map << mapQuery << "\"x\", W/TAG"_ba << 304;
    QTest::newRow("any") << map << mapQuery << "*"_ba << 304;
    QTest::newRow("other tag") << map << mapQuery << "\"x\""_ba << 200;
    QTest::newRow("no header") << map << mapQuery << ""_ba << 200;
    QTest::newRow("other zoom") << map << "center=1,2&zoom=4&size=64x64&key=k"_ba
                                << "TAG"_ba << 200;
    // A matching tag must not get past the key check: the answer is 403, not 304. The next row
    // shows the same for a malformed request, even with "*", which matches any tag.
    QTest::newRow("key refused first") << map << "center=1,2&zoom=3&size=64x64&key=x"_ba
                                       << "TAG"_ba << 403;
    QTest::newRow("bad request first") << map << "center=1,2&zoom=99&size=64x64&key=k"_ba
                                       << "*"_ba << 400;
    QTest::newRow("geocoder") << geo << "q=%D0%A2%D0%B5%D1%81%D1%82&key=k"_ba
                              << "TAG"_ba << 304;
    QTest::newRow("geocoder, other text") << geo << "q=other&key=k"_ba
                                          << "TAG"_ba << 200;
}

void TServiceRequestsTest::ConditionalAnswers()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, ifNoneMatch);
    QFETCH(int, status);

    const TFakeMapData data;
    TFakePlaceIndex places;
    places.Places = { FoundPlace(u"Тестоград"_s, u"Тестовская область"_s, 59.9, 30.3) };
    const TMapService service(data, places, { u"k"_s }, nullptr, "build");
    const auto answer = [&](const QByteArray &q, const QByteArray &header) {
        return service.Answer({ path.toStdString(), q.toStdString(), header.toStdString() });
    };
    // These texts must stay equal to mapQuery and to the geocoder row in the data function, since
    // the comparison of tags below relies on query == firstQuery.
    const QByteArray firstQuery = path == "/staticmap" ? "center=1,2&zoom=3&size=64x64&key=k"_ba
                                                       : "q=%D0%A2%D0%B5%D1%81%D1%82&key=k"_ba;
    const TServiceReply first = answer(firstQuery, {});
    QCOMPARE(first.Status, 200);
    QVERIFY(!first.ETag.empty());

    const QByteArray tag = QByteArray::fromStdString(first.ETag);
    // The real tag is known only after the first answer, so it is put in place of TAG here, on a
    // copy of the column's value. Headers without TAG go through unchanged.
    const TServiceReply reply = answer(query, QByteArray(ifNoneMatch).replace("TAG", tag));
    QCOMPARE(reply.Status, status);
    if (status == 304) {
        QVERIFY(reply.Body.empty());
        QCOMPARE(reply.ETag, first.ETag);
    } else if (status == 200) {
        QVERIFY(!reply.ETag.empty());
        // Among the rows that expect 200, the tag repeats exactly when the query does. The
        // reordered query would break this rule, having other text but the same tag, but it
        // expects 304 and does not come here.
        QCOMPARE(reply.ETag == first.ETag, query == firstQuery);
    } else {
        // A refusal carries no tag and must not be stored, so a cache cannot go on repeating it
        // once the request would succeed.
        QVERIFY(reply.ETag.empty());
        QCOMPARE(reply.CacheControl, std::string("no-store"));
    }
}

void TServiceRequestsTest::DataDigestFollowsTheBytes()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString first = WriteTestFile(directory.filePath(u"a"_s), QByteArray(100'000, 'a'));
    const QString same = WriteTestFile(directory.filePath(u"b"_s), QByteArray(100'000, 'a'));
    QByteArray changed(100'000, 'a');
    // Only the last byte differs while the size stays the same, so a digest of the length or of
    // the file's beginning would miss the change.
    changed[99'999] = 'b';
    const QString other = WriteTestFile(directory.filePath(u"c"_s), changed);

    const std::string digest = DataFileDigest(first);
    QCOMPARE(digest.size(), std::size_t(64));
    QCOMPARE(DataFileDigest(same), digest);
    QVERIFY(DataFileDigest(other) != digest);
    // A file that cannot be read gives an empty digest and no exception, so a caller has to check
    // for the empty string.
    QVERIFY(DataFileDigest(directory.filePath(u"missing"_s)).empty());
}

// Maps are drawn: a QGuiApplication for the fonts.
QTEST_MAIN(TServiceRequestsTest)
#include "test_service_requests.moc"
