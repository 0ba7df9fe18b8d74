/*
 * Checks the addresses built for geocoder requests, by text and by coordinates, and how an answer
 * becomes a document. The query tests only compare strings. The loading tests put a canned reply
 * on a shared local server, load through an address built from FService, then look at the document
 * and, where it matters, at the requests the server recorded. The server is created once in
 * initTestCase; init clears its record before every data row, so a request count covers that row
 * alone.
 */
#include "common/RavelinError.h"
#include "net/GeocoderRequests.h"
#include "net/ServiceSettings.h"
#include "tests/support/LibxmlReason.h"
#include "tests/support/NumericLocale.h"
#include "tests/support/RefusingPort.h"
#include "tests/support/TestData.h"
#include "tests/support/TestServer.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Holds characters that have a meaning in a query string. The expected addresses contain it
// unchanged, so the key goes out verbatim while the search text is percent-encoded.
const QString Key = u"K+y/1=&x"_s;
const QString Answer = u"Россия, Санкт-Петербург, Дворцовая площадь, 2"_s;

TServiceSettings Service(const QString &url)
{
    TServiceSettings settings;
    settings.ServiceUrl = url;
    settings.GeocoderKey = Key;
    return settings;
}

// The text of the first "address" element below Response/Placemark.
QString FirstAddress(const TXMLDocument &document)
{
    // The two outer levels are entered whatever their names are; only the third is matched, and by
    // local name, so a namespace prefix makes no difference. The first match in document order
    // wins.
    for (TXmlNode response = document.DocumentElement().FirstChild(); !response.IsNull();
         response = response.NextSibling()) {
        for (TXmlNode place = response.FirstChild(); !place.IsNull(); place = place.NextSibling()) {
            for (TXmlNode node = place.FirstChild(); !node.IsNull(); node = node.NextSibling()) {
                if (node.LocalName() == u"address"_s)
                    return node.Text();
            }
        }
    }
    return QString();
}

} // namespace

class TGeocoderRequestsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Registered to run under the comma-decimal locale, which the addresses must not
        // follow.
        if (!CLibraryUsesDecimalComma())
            QFAIL(MissingCommaDecimalLocale);
        ClearProxyEnvironment();
        // If the locale check above fails, QFAIL returns before this line and Qt Test runs none of
        // the test functions, so none of them meets a null FServer.
        FServer = std::make_unique<TTestServer>();
    }

    void init()
    {
        FService = Service(FServer->BaseUrl());
        // Without this, the second row of AnswerEncodings would count two requests where it
        // expects one.
        FServer->ClearRequests();
    }

    void AddressQuery_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value"); // of "q"

        // Each letter is escaped by its UTF-8 bytes: U+0443 is D1 83 and gives %D1%83. The space
        // becomes a plus sign.
        QTest::newRow("initial search text")
            << u"улица Ленина"_s
            << u"%D1%83%D0%BB%D0%B8%D1%86%D0%B0+%D0%9B%D0%B5%D0%BD%D0%B8%D0%BD%D0%B0"_s;
        // Left as they are, the plus would read as a space and the ampersand would end the value
        // of "q".
        QTest::newRow("comma, plus, ampersand") << u"a,b+c&d"_s << u"a%2Cb%2Bc%26d"_s;
        // The parameter stays in the address with nothing after it: "?q=&output=xml".
        QTest::newRow("empty text") << QString() << QString();
        // Two spaces give two plus signs; runs are not collapsed.
        QTest::newRow("unreserved and runs of spaces")
            << u"Main  St. 1-2_~z"_s << u"Main++St.+1-2_~z"_s;
        QTest::newRow("URL delimiters and percent") << u"/?=#%"_s << u"%2F%3F%3D%23%25"_s;
        QTest::newRow("controls and upper-case hex") << u"\t\n\x7f"_s << u"%09%0A%7F"_s;
        // U+1F600 is two UTF-16 units in a QString. They must be encoded together as one four-byte
        // sequence, not each half by itself.
        QTest::newRow("four-byte character") << u"😀"_s << u"%F0%9F%98%80"_s;
    }

    void AddressQuery()
    {
        QFETCH(QString, text);
        QFETCH(QString, value);
        QCOMPARE(GeocoderAddressQuery(Service(u"http://geo.example"_s), text),
            u"http://geo.example/maps/geo?q="_s + value + u"&output=xml&key="_s + Key
                + u"&gl=ru"_s);
    }

    void CoordinateQuery_data()
    {
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("longitude");
        QTest::addColumn<QString>("value"); // of "ll"

        // Latitude comes first, and the comma between the numbers stays bare, unlike a comma in
        // the search text, which becomes %2C.
        QTest::newRow("initial point") << 59.944265 << 30.319948 << u"59.944265,30.319948"_s;
        QTest::newRow("negative") << -33.5 << -70.25 << u"-33.500000,-70.250000"_s;
        QTest::newRow("zero") << 0.0 << 0.0 << u"0.000000,0.000000"_s;
        // 10.12345678 rounds up in the sixth decimal to 10.123457, and 179.9999996 carries all the
        // way to 180.000000.
        QTest::newRow("rounded to six decimals")
            << 10.12345678 << 179.9999996 << u"10.123457,180.000000"_s;
    }

    void CoordinateQuery()
    {
        QFETCH(double, latitude);
        QFETCH(double, longitude);
        QFETCH(QString, value);
        QCOMPARE(GeocoderCoordinateQuery(Service(u"http://geo.example"_s), latitude, longitude),
            u"http://geo.example/maps/geo?ll="_s + value + u"&output=xml&key="_s + Key
                + u"&gl=ru"_s);
    }

    void FormsWithoutSettingsReadTheRun()
    {
        const TServiceSettings settings = Service(u"http://geo.example"_s);
        UseServiceSettings(settings);
        const QString address = GeocoderAddressQuery(u"улица Ленина"_s);
        const QString coordinates = GeocoderCoordinateQuery(59.944265, 30.319948);
        // Reset before the comparisons: a QCOMPARE that fails returns at once and would leave
        // these settings to the tests that follow.
        UseServiceSettings(TServiceSettings());
        QCOMPARE(address, GeocoderAddressQuery(settings, u"улица Ленина"_s));
        QCOMPARE(coordinates, GeocoderCoordinateQuery(settings, 59.944265, 30.319948));
    }

    // Every way an answer may carry Cyrillic text reaches the document intact.
    void AnswerEncodings_data()
    {
        QTest::addColumn<QString>("fixture");

        // The row name doubles as the file name: "utf16-bom" reads encodings/utf16-bom.xml.
        for (const char *name : { "utf8-declared", "utf8-undeclared", "utf8-bom",
                 "windows-1251-declared", "windows-1251-undeclared", "windows-1251-declared-utf8",
                 "koi8-r-declared", "utf16-bom" })
            QTest::newRow(name) << u"encodings/"_s + QLatin1String(name) + u".xml"_s;
    }

    void AnswerEncodings()
    {
        QFETCH(QString, fixture);
        FServer->SetReply("/maps/geo", Reply(ReadTestData(fixture)));

        TXMLDocument document;
        QVERIFY(
            LoadGeocoderAnswer(GeocoderCoordinateQuery(FService, 59.944265, 30.319948), document));
        // One constant serves all rows: the fixtures differ in encoding, not in the address they
        // carry.
        QCOMPARE(FirstAddress(document), Answer);

        const std::vector<TRecordedRequest> requests = FServer->Requests();
        QCOMPARE(requests.size(), 1u);
        QCOMPARE(requests[0].Target,
            "/maps/geo?ll=59.944265,30.319948&output=xml&key=" + Key.toUtf8() + "&gl=ru");
    }

    // A failed download keeps the document; a failed parse empties it; the next good
    // answer loads as usual.
    void DocumentStates()
    {
        const QByteArray good = ReadTestData(u"encodings/utf8-declared.xml"_s);
        FServer->SetReply("/maps/geo", Reply(good));
        TXMLDocument document;
        QVERIFY(LoadGeocoderAnswer(GeocoderAddressQuery(FService, u"Дворцовая"_s), document));
        QCOMPARE(FirstAddress(document), Answer);

        {
            const TRefusingPort refusing;
            // A refused connection is reported by the return value, whereas an answer that does
            // not parse raises an error, as the next step shows.
            QVERIFY(!LoadGeocoderAnswer(
                GeocoderAddressQuery(Service(refusing.BaseUrl()), u"x"_s), document));
            QCOMPARE(FirstAddress(document), Answer);
        }

        // The body element is never closed, so the parse fails at the html end tag. The page is
        // one line of 38 characters, short enough to be quoted whole in the message.
        const QByteArray page = "<html><body>Service unavailable</html>";
        FServer->SetReply("/maps/geo", Reply(page));
        try {
            LoadGeocoderAnswer(GeocoderAddressQuery(FService, u"x"_s), document);
            QFAIL("an answer that does not parse loaded");
        } catch (const ERavelinError &error) {
            QCOMPARE(error.Message(),
                LibxmlReason(page) + u"\r\nLine: 1\r\n"_s + QString::fromLatin1(page));
        }
        QVERIFY(!document.HasDocument());

        FServer->SetReply("/maps/geo", Reply(good));
        QVERIFY(LoadGeocoderAnswer(GeocoderAddressQuery(FService, u"x"_s), document));
        QCOMPARE(FirstAddress(document), Answer);
    }

    // An answer that names a DTD or external entities on the network leaves the server
    // with the one request the program made.
    void NothingFetchedForTheAnswer_data()
    {
        QTest::addColumn<QString>("answer"); // %1: the server's base address
        QTest::addColumn<bool>("loads");

        // The DTD is named but nothing in the document depends on it, so the answer loads without
        // it. The next row uses an entity that only the DTD could declare, and fails.
        QTest::newRow("DTD by URL")
            << u"<!DOCTYPE kml SYSTEM \"%1/evil.dtd\"><kml><Response/></kml>"_s << true;
        QTest::newRow("DTD by URL, undefined entity")
            << u"<!DOCTYPE kml SYSTEM \"%1/evil.dtd\"><kml>&e;</kml>"_s << false;
        QTest::newRow("external entity by URL")
            << u"<!DOCTYPE kml [<!ENTITY e SYSTEM \"%1/evil.xml\">]><kml>&e;</kml>"_s << false;
        // The later arg() call replaces only a percent sign with a number after it, so "% e" and
        // "%e;" stay as XML needs them.
        QTest::newRow("external parameter entity by URL")
            << u"<!DOCTYPE kml [<!ENTITY % e SYSTEM \"%1/evil.dtd\"> %e;]><kml/>"_s << false;
    }

    void NothingFetchedForTheAnswer()
    {
        QFETCH(QString, answer);
        QFETCH(bool, loads);
        FServer->SetReply("/maps/geo", Reply(answer.arg(FServer->BaseUrl()).toUtf8()));

        TXMLDocument document;
        bool raised = false;
        try {
            // A refused answer has to raise; a plain false return fails the test here instead of
            // passing for a refusal.
            QVERIFY(LoadGeocoderAnswer(GeocoderCoordinateQuery(FService, 1, 2), document));
        } catch (const ERavelinError &) {
            raised = true;
        }
        QCOMPARE(raised, !loads);
        QCOMPARE(document.HasDocument(), loads);
        const std::vector<TRecordedRequest> requests = FServer->Requests();
        // A fetch of evil.dtd or evil.xml would be recorded as a second request, because both
        // addresses point at this same server.
        QCOMPARE(requests.size(), 1u);
        QVERIFY(requests[0].Target.startsWith("/maps/geo?"));
    }

private:
    std::unique_ptr<TTestServer> FServer;
    TServiceSettings FService; // of FServer
};

QTEST_GUILESS_MAIN(TGeocoderRequestsTest)
#include "test_geocoder_requests.moc"
