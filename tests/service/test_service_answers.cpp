/*
 * Checks the geocoder's XML answers and the way the service handles queries and keys. Some tests
 * hand places straight to WriteGeocoderAnswer and then walk the parsed document or compare the
 * bytes with stored fixtures. Others build a TMapService over a fake map and a fake place index,
 * send it query strings and look at the reply or at the searches the index recorded. The tree
 * helpers turn an absent element into a null node or a marker text, so a wrong structure shows up
 * as a failed comparison. The locale is changed once, before the other tests, and stays so for all
 * of them.
 */
#include "net/XMLDocument.h"
#include "service/GeocoderAnswer.h"
#include "service/MapService.h"
#include "tests/support/FakeMapData.h"
#include "tests/support/TestData.h"

#include <QXmlStreamReader>
#include <QtTest>

#include <clocale>

using namespace Qt::StringLiterals;

namespace {

void Load(const QByteArray &xml, TXMLDocument &document)
{
    TMemoryStream stream;
    stream.Write(xml);
    document.LoadFromStream(stream);
}

// The attribute's value on every element of that local name, in document order: the
// program's document keeps no attributes.
QStringList Attributes(const QByteArray &xml, const QString &element, const QString &attribute)
{
    // An element without the attribute adds an empty string, so an index in the list is also the
    // element's index in the document. atEnd() is true after a parse error too, so malformed XML
    // ends the loop with the values found up to there.
    QStringList values;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == element)
            values.append(reader.attributes().value(attribute).toString());
    }
    return values;
}

// Element children by name, in order.
std::vector<TXmlNode> Children(const TXmlNode &node, const QString &name)
{
    std::vector<TXmlNode> found;
    for (const TXmlNode &child : node.ChildNodes())
        if (child.Kind() == TXmlNode::TKind::Element && child.LocalName() == name)
            found.push_back(child);
    return found;
}

// The first child of that name, or a null node if there is none. In nested calls such as
// Child(Child(a, x), y) that null node becomes the next parent, so an absent outer element also
// counts as an absent inner one.
TXmlNode Child(const TXmlNode &node, const QString &name)
{
    const auto found = Children(node, name);
    return found.empty() ? TXmlNode() : found.front();
}

// Text of the element reached by taking the first child of each name in turn. The marker for a
// broken path differs from the empty text of an element that is present but empty, so tests can
// tell the two apart.
QString Path(const TXmlNode &root, const QStringList &names)
{
    TXmlNode node = root;
    for (const QString &name : names) {
        node = Child(node, name);
        if (node.IsNull())
            return u"<missing>"_s;
    }
    return node.Text();
}

int StatusCode(const TXMLDocument &document)
{
    // toInt() gives 0 for the missing-path marker or for other text that is no number, and no row
    // expects 0.
    return Path(document.DocumentElement(), { u"Response"_s, u"Status"_s, u"code"_s }).toInt();
}

} // namespace

// Lets a list of places be a column of test data; it has to come before the addColumn and QFETCH
// that use the type.
Q_DECLARE_METATYPE(std::vector<TFoundPlace>)

class TServiceAnswersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void AnswerStructure();
    void PlaceLevels();
    void HouseAndStreetLevels();
    void TextsXmlCannotCarry();
    void AnswerBytes_data();
    void AnswerBytes();
    void StatusCodes_data();
    void StatusCodes();
    void SearchGetsTheDecodedQuery();
    void KeysOfTheStaticMap();
};

void TServiceAnswersTest::initTestCase()
{
    // Numbers in answers must not follow a comma-decimal locale.
    std::setlocale(LC_ALL, "ru_RU.UTF-8");
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
}

void TServiceAnswersTest::AnswerStructure()
{
    const std::vector<TFoundPlace> places {
        FoundPlace(u"Санкт-Петербург"_s, u"Санкт-Петербург"_s, 59.93863, 30.31413),
        FoundPlace(u"Ленина"_s, u"Краснодарский край"_s, 46.06667, -39.5),
    };
    const QByteArray xml = QByteArray::fromStdString(
        WriteGeocoderAnswer(u"улица Ленина"_s, TGeocoderStatus::Success, places));
    QVERIFY(xml.startsWith(R"(<?xml version="1.0" encoding="UTF-8"?>)"));

    TXMLDocument document;
    Load(xml, document);
    const TXmlNode kml = document.DocumentElement();
    QCOMPARE(kml.NodeName(), u"kml"_s);
    QCOMPARE(kml.NamespaceURI(), u"http://earth.google.com/kml/2.0"_s);

    // Response holds name, Status, then the places, nothing else.
    const TXmlNode response = Child(kml, u"Response"_s);
    QStringList names;
    for (const TXmlNode &child : response.ChildNodes())
        names.append(child.NodeName());
    QCOMPARE(names, QStringList({ u"name"_s, u"Status"_s, u"Placemark"_s, u"Placemark"_s }));
    QCOMPARE(Path(kml, { u"Response"_s, u"name"_s }), u"улица Ленина"_s);
    QCOMPARE(Path(kml, { u"Response"_s, u"Status"_s, u"code"_s }), u"200"_s);
    QCOMPARE(Path(kml, { u"Response"_s, u"Status"_s, u"request"_s }), u"geocode"_s);

    const auto placemarks = Children(response, u"Placemark"_s);
    QCOMPARE(Attributes(xml, u"Placemark"_s, u"id"_s), QStringList({ u"p1"_s, u"p2"_s }));
    // Index 1 exists because the list of names compared above holds two Placemarks, and a failed
    // QCOMPARE leaves the function.
    const TXmlNode second = placemarks[1];
    QCOMPARE(Child(second, u"address"_s).Text(), u"Ленина, Краснодарский край, Россия"_s);
    QCOMPARE(Child(second, u"address"_s).NamespaceURI(), KmlNamespace);
    // Longitude comes first, the reverse of FoundPlace's argument order, and both numbers have six
    // decimals: 46.06667 becomes 46.066670.
    QCOMPARE(Path(second, { u"Point"_s, u"coordinates"_s }), u"-39.500000,46.066670,0"_s);

    // Child() matches local names and would find these elements in any namespace, so the
    // namespaces are compared separately. Here they change from the one that address has to the
    // one for address details, which Country has to share.
    const TXmlNode details = Child(second, u"AddressDetails"_s);
    QCOMPARE(details.NamespaceURI(), u"urn:oasis:names:tc:ciq:xsdschema:xAL:2.0"_s);
    QCOMPARE(Child(details, u"Country"_s).NamespaceURI(), XalNamespace);
    QCOMPARE(Path(details, { u"Country"_s, u"CountryNameCode"_s }), u"RU"_s);
    QCOMPARE(Path(details, { u"Country"_s, u"CountryName"_s }), u"Россия"_s);
    QCOMPARE(Path(details, { u"Country"_s, u"AdministrativeArea"_s, u"AdministrativeAreaName"_s }),
        u"Краснодарский край"_s);
    QCOMPARE(
        Path(details, { u"Country"_s, u"AdministrativeArea"_s, u"Locality"_s, u"LocalityName"_s }),
        u"Ленина"_s);

    QVERIFY(!Child(Child(second, u"ExtendedData"_s), u"LatLonBox"_s).IsNull());
    // value(1) is the second place, and would be an empty string if there were fewer boxes. The
    // box reaches 0.3 degrees north and south of the point and 0.5 east and west: 46.06667 + 0.3
    // gives 46.366670, and -39.5 - 0.5 gives -40.000000.
    QCOMPARE(Attributes(xml, u"LatLonBox"_s, u"north"_s).value(1), u"46.366670"_s);
    QCOMPARE(Attributes(xml, u"LatLonBox"_s, u"south"_s).value(1), u"45.766670"_s);
    QCOMPARE(Attributes(xml, u"LatLonBox"_s, u"east"_s).value(1), u"-39.000000"_s);
    QCOMPARE(Attributes(xml, u"LatLonBox"_s, u"west"_s).value(1), u"-40.000000"_s);
}

void TServiceAnswersTest::PlaceLevels()
{
    // A region and a country have no Locality, a country no AdministrativeArea either.
    TFoundPlace region = FoundPlace(QString(), u"Ленинградская область"_s, 60, 32);
    TFoundPlace country = FoundPlace(QString(), QString(), 61, 90);
    const QByteArray xml = QByteArray::fromStdString(
        WriteGeocoderAnswer(u"60,32"_s, TGeocoderStatus::Success, { region, country }));
    TXMLDocument document;
    Load(xml, document);
    const auto placemarks
        = Children(Child(document.DocumentElement(), u"Response"_s), u"Placemark"_s);
    QCOMPARE(placemarks.size(), std::size_t(2));

    const TXmlNode regionCountry = Child(Child(placemarks[0], u"AddressDetails"_s), u"Country"_s);
    QCOMPARE(Path(regionCountry, { u"AdministrativeArea"_s, u"AdministrativeAreaName"_s }),
        u"Ленинградская область"_s);
    QVERIFY(Child(Child(regionCountry, u"AdministrativeArea"_s), u"Locality"_s).IsNull());
    QCOMPARE(Child(placemarks[0], u"address"_s).Text(), u"Ленинградская область, Россия"_s);

    const TXmlNode countryOnly = Child(Child(placemarks[1], u"AddressDetails"_s), u"Country"_s);
    QVERIFY(Child(countryOnly, u"AdministrativeArea"_s).IsNull());
    // Index 1 is the place without region and locality, for which the lowest accuracy seen in
    // these tests is expected.
    QCOMPARE(Attributes(xml, u"AddressDetails"_s, u"Accuracy"_s).value(1), u"1"_s);
}

void TServiceAnswersTest::HouseAndStreetLevels()
{
    TFoundPlace house = FoundPlace(u"Нойбранденбург"_s, u"Мекленбург"_s, 53.557, 13.267);
    house.Thoroughfare = u"Friedrich-Engels-Ring"_s;
    house.Premise = u"53"_s;
    house.Address = u"Friedrich-Engels-Ring, 53, Нойбранденбург, Мекленбург, Германия"_s;
    // A copy that differs from the house in Premise alone, so the different Accuracy values below,
    // 8 and 6, come from that field.
    TFoundPlace street = house;
    street.Premise.clear();
    const QByteArray xml = QByteArray::fromStdString(
        WriteGeocoderAnswer(u"53.557,13.267"_s, TGeocoderStatus::Success, { house, street }));
    TXMLDocument document;
    Load(xml, document);
    const auto placemarks
        = Children(Child(document.DocumentElement(), u"Response"_s), u"Placemark"_s);
    QCOMPARE(placemarks.size(), std::size_t(2));
    const QStringList locality { u"AddressDetails"_s, u"Country"_s, u"AdministrativeArea"_s,
        u"Locality"_s };
    QCOMPARE(
        Path(placemarks[0], locality + QStringList { u"Thoroughfare"_s, u"ThoroughfareName"_s }),
        u"Friedrich-Engels-Ring"_s);
    QCOMPARE(Path(placemarks[0],
                 locality + QStringList { u"Thoroughfare"_s, u"Premise"_s, u"PremiseNumber"_s }),
        u"53"_s);
    // The marker shows that the Premise element is left out altogether; an empty element would
    // give an empty text here.
    QCOMPARE(Path(placemarks[1], locality + QStringList { u"Thoroughfare"_s, u"Premise"_s }),
        u"<missing>"_s);
    QCOMPARE(Attributes(xml, u"AddressDetails"_s, u"Accuracy"_s), QStringList({ u"8"_s, u"6"_s }));
}

void TServiceAnswersTest::TextsXmlCannotCarry()
{
    // Markup characters are escaped, control characters and lone surrogates left out.
    QString name = u"<a & \"b\"> \u0001\u001f end"_s;
    // Added last, so that no low surrogate can follow and complete the pair.
    name.append(QChar(0xd800));
    // The locality isn't compared below, but its markup characters would make the document
    // malformed if they were written unescaped.
    TFoundPlace place = FoundPlace(u"A<&>B"_s, QString(), 1, 2);
    // Of the controls below U+0020, XML 1.0 allows only tab, line feed and carriage return, so the
    // tab stays and U+0008 goes.
    place.Address = u"Tab\there\u0008"_s;
    TXMLDocument document;
    Load(QByteArray::fromStdString(WriteGeocoderAnswer(name, TGeocoderStatus::Success, { place })),
        document);
    const TXmlNode kml = document.DocumentElement();
    QCOMPARE(Path(kml, { u"Response"_s, u"name"_s }), u"<a & \"b\">  end"_s);
    QCOMPARE(Path(kml, { u"Response"_s, u"Placemark"_s, u"address"_s }), u"Tab\there"_s);
}

// Every UTF-16 code unit of a few ranges, in order: the controls and markup characters,
// the end of the BMP, both edges of the surrogates (where in order a high one runs into a
// low one once), and the non-characters at the top.
QString CodeUnits()
{
    QString text;
    // The one valid pair is U+DBFF followed by U+DC00 in the third range, which together are
    // U+10FC00; the other surrogates here stand alone. The counter is an int because the last
    // range ends at 0xffff: a 16-bit counter would wrap to 0 there and the loop would not end.
    for (const auto &[first, last] : { std::pair { 0x0000, 0x02ff }, { 0xd7f0, 0xd810 },
             { 0xdbf0, 0xdc10 }, { 0xdff0, 0xe010 }, { 0xfff0, 0xffff } })
        for (int unit = first; unit <= last; ++unit)
            text.append(QChar(char16_t(unit)));
    return text;
}

void TServiceAnswersTest::AnswerBytes_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("status");
    QTest::addColumn<std::vector<TFoundPlace>>("places");

    TFoundPlace house = FoundPlace(u"Нойбранденбург"_s, u"Мекленбург"_s, 53.557, 13.267);
    house.CountryCode = u"DE"_s;
    house.CountryName = u"Германия"_s;
    house.Thoroughfare = u"Friedrich-Engels-Ring"_s;
    house.Premise = u"53a"_s;
    house.Address = u"Friedrich-Engels-Ring, 53a, Нойбранденбург, Мекленбург, Германия"_s;
    TFoundPlace street = house;
    street.Premise.clear();
    TFoundPlace town = FoundPlace(u"Ленина"_s, u"Краснодарский край"_s, 46.06667, -39.5);
    TFoundPlace region = FoundPlace(QString(), u"Ленинградская область"_s, 60, 32);
    // The longitude lies halfway between 179.999999 and 180.000000, so the fixture also pins how
    // the sixth decimal is rounded.
    TFoundPlace country = FoundPlace(QString(), QString(), -89.999999, 179.9999995);
    // Replaces the box from FoundPlace with one that spans the whole globe, up to the limits of
    // both coordinates.
    country.Box = TGeoBox { -180, -90, 180, 90 };
    QTest::newRow("every level") << u"levels.xml"_s << u"улица Ленина"_s << 200
                                 << std::vector { house, street, town, region, country };

    // Every text of a place through the same characters, markup and controls, broken
    // surrogates and a pair that stands for one character (U+1F5FA).
    TFoundPlace odd = FoundPlace(u"A<&>\"'B\t\n\r"_s, u"\U0001F5FA \u00A0 \uFFFD"_s, 0, -0.0000004);
    // The list holds pointers so that the fields of the place itself are changed; a list of
    // strings would hold copies. Thoroughfare and Premise get text here as well, so the place has
    // a value at each level.
    for (QString *text : { &odd.Address, &odd.CountryCode, &odd.CountryName,
             &odd.AdministrativeArea, &odd.Locality, &odd.Thoroughfare, &odd.Premise })
        text->append(CodeUnits());
    QTest::newRow("texts") << u"texts.xml"_s << CodeUnits() << 200 << std::vector { odd };

    QTest::newRow("missing query")
        << u"missing-query.xml"_s << QString() << 601 << std::vector<TFoundPlace>();
    // Only a success lists places.
    QTest::newRow("bad key") << u"bad-key.xml"_s << u"59.9,30.3"_s << 610 << std::vector { town };
    // The name already looks escaped, and its ampersand has to be escaped once more to be read
    // back as the same text. The sequence "]]>" may not stand unescaped in XML text.
    QTest::newRow("unknown address")
        << u"unknown-address.xml"_s << u"&amp; ]]> --"_s << 602 << std::vector<TFoundPlace>();
}

// Byte for byte the answers the service has always given (the fixtures were written by
// the QXmlStreamWriter-based writer it had first): readers that compare bytes or cache by
// them see no change.
void TServiceAnswersTest::AnswerBytes()
{
    QFETCH(QString, fixture);
    QFETCH(QString, name);
    QFETCH(int, status);
    QFETCH(std::vector<TFoundPlace>, places);
    const QByteArray answer = QByteArray::fromStdString(
        WriteGeocoderAnswer(name, static_cast<TGeocoderStatus>(status), places));
    // Nothing is parsed or normalised here, so a fixture saved with other line endings or an extra
    // final newline fails the test.
    QCOMPARE(answer, ReadTestData(u"service/answers/"_s + fixture));
}

void TServiceAnswersTest::StatusCodes_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("placemarks");

    // Shared tail with an accepted key. The rows about keys spell out their whole query instead.
    const QByteArray key = "&output=xml&key=good&gl=ru";
    // The query decodes to "Тест", which two of the three places set up in StatusCodes begin with,
    // hence two placemarks. The reverse row expects all three, since PointPlaces is a copy of the
    // whole list.
    QTest::newRow("found") << "q=%D0%A2%D0%B5%D1%81%D1%82"_ba + key << 200 << u"Тест"_s << 2;
    QTest::newRow("reverse") << "ll=59.944265,30.319948"_ba + key << 200 << u"59.944265,30.319948"_s
                             << 3;
    QTest::newRow("empty query") << "q="_ba + key << 601 << u""_s << 0;
    // White space alone is no text to a reader that drops blank text nodes.
    QTest::newRow("blank query") << "q=+++"_ba + key << 601 << u""_s << 0;
    QTest::newRow("no query at all") << "output=xml&key=good"_ba << 601 << u""_s << 0;
    QTest::newRow("no match") << "q=Nowhere"_ba + key << 602 << u"Nowhere"_s << 0;
    QTest::newRow("nothing at a point at sea") << "ll=0,-30"_ba + key << 602 << u"0,-30"_s << 0;
    // The name is expected back in the answer even when the key is refused.
    QTest::newRow("another key") << "q=Test&output=xml&key=bad"_ba << 610 << u"Test"_s << 0;
    QTest::newRow("no key") << "q=Test&output=xml"_ba << 610 << u"Test"_s << 0;
    QTest::newRow("key counts case") << "q=Test&key=GOOD"_ba << 610 << u"Test"_s << 0;
    // %6F is the letter o, so the key decodes to "good": keys are compared after decoding.
    QTest::newRow("encoded key") << "q=Other&key=go%6Fd"_ba << 200 << u"Other"_s << 1;
}

void TServiceAnswersTest::StatusCodes()
{
    QFETCH(QByteArray, query);
    QFETCH(int, code);
    QFETCH(QString, name);
    QFETCH(int, placemarks);

    TFakeMapData data;
    TFakePlaceIndex places;
    places.Places = { FoundPlace(u"Тестоград"_s, u"Область"_s, 60, 30),
        FoundPlace(u"Тестово"_s, u"Область"_s, 61, 31),
        FoundPlace(u"Other"_s, u"Область"_s, 62, 32) };
    // What the fake index answers for a point, as opposed to a text search.
    places.PointPlaces = places.Places;
    // The point at sea finds nothing.
    if (query.startsWith("ll=0,"))
        places.PointPlaces.clear();
    const TMapService service(data, places, { u"good"_s });
    const TServiceReply reply = service.Geocode(query.toStdString());
    // The HTTP status is 200 in every row, even for a refused key or an empty query; the outcome
    // is told by the code inside the XML. The static map differs, answering a refused key with
    // 403.
    QCOMPARE(reply.Status, 200);
    QCOMPARE(reply.ContentType, std::string("text/xml; charset=utf-8"));

    TXMLDocument document;
    Load(QByteArray::fromStdString(reply.Body), document);
    QCOMPARE(StatusCode(document), code);
    QCOMPARE(Path(document.DocumentElement(), { u"Response"_s, u"name"_s }), name);
    const TXmlNode response = Child(document.DocumentElement(), u"Response"_s);
    QCOMPARE(Children(response, u"Placemark"_s).size(), std::size_t(placemarks));
}

void TServiceAnswersTest::SearchGetsTheDecodedQuery()
{
    TFakeMapData data;
    TFakePlaceIndex places;
    // With an empty list of accepted keys, the empty key and the absent one below both get through
    // to the search. The fakes are declared before the service and so are destroyed after it.
    const TMapService service(data, places, {});
    service.Geocode("q=%D1%83%D0%BB%D0%B8%D1%86%D0%B0+%D0%9B%D0%B5%D0%BD%D0%B8%D0%BD%D0%B0"
                    "&output=xml&key=&gl=ru");
    // A plus sign decodes to a space, and the spaces at both ends are trimmed before the search:
    // "+Moscow+" arrives as "Moscow".
    service.Geocode("q=+Moscow+&output=xml&key=&gl=us");
    service.Geocode("q=X");
    const auto searches = places.Searches();
    // Three recorded searches are needed before the indexing below. The first query has gl=ru and
    // prefers Russia; the second has gl=us and the third no gl at all, and neither does.
    QCOMPARE(searches.size(), std::size_t(3));
    QCOMPARE(searches[0].Query, u"улица Ленина"_s);
    QVERIFY(searches[0].PreferRussia);
    QCOMPARE(searches[0].Limit, MaxAnswerPlaces);
    QCOMPARE(searches[1].Query, u"Moscow"_s);
    QVERIFY(!searches[1].PreferRussia);
    QVERIFY(!searches[2].PreferRussia);
}

void TServiceAnswersTest::KeysOfTheStaticMap()
{
    TFakeMapData data;
    TFakePlaceIndex places;
    // Ends in "key=", so a test appends the key it wants; used as it is, the string carries an
    // empty key.
    const std::string map = "center=1,2&zoom=3&size=64x64&key=";
    const TMapService anyKey(data, places, {});
    QCOMPARE(anyKey.StaticMap(map + "whatever").Status, 200);
    QCOMPARE(anyKey.StaticMap("center=1,2&zoom=3&size=64x64").Status, 200);

    // Once keys are listed, a wrong, an empty and an absent key are each refused with 403. The
    // second key is not ASCII and is sent below as percent-encoded UTF-8, so it matches only after
    // decoding.
    const TMapService listed(data, places, { u"k1"_s, u"ключ"_s });
    const TServiceReply refused = listed.StaticMap(map + "k2");
    QCOMPARE(refused.Status, 403);
    QCOMPARE(refused.Body, std::string("key not accepted\n"));
    QCOMPARE(listed.StaticMap(map).Status, 403);
    QCOMPARE(listed.StaticMap("center=1,2&zoom=3&size=64x64").Status, 403);
    const TServiceReply accepted = listed.StaticMap(map + "k1");
    QCOMPARE(accepted.Status, 200);
    QCOMPARE(accepted.ContentType, std::string("image/png"));
    // fromStdString copies by length, so zero bytes inside the picture don't cut it short. Only
    // the PNG signature is checked, not the pixels.
    QVERIFY(QByteArray::fromStdString(accepted.Body).startsWith("\x89PNG\r\n\x1a\n"));
    QCOMPARE(listed.StaticMap(map + "%D0%BA%D0%BB%D1%8E%D1%87").Status, 200);
    // A refused key is refused before the request is read.
    QCOMPARE(listed.StaticMap("size=bad&key=k2").Status, 403);
}

QTEST_MAIN(TServiceAnswersTest)
#include "test_service_answers.moc"
