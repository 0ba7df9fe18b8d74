/*
 * Checks how a geocoder's XML answer becomes a list of points. ReadCoordinate and CutCoordinates
 * are tested on their own first, since the later rows build on their rules for numbers and
 * separators. The remaining tests wrap small pieces of XML with Place and Answer, run them through
 * PlacesIn and compare the result as text rows made by RowsOf. They keep two outcomes apart: a
 * place with missing or unusable parts is passed over and the rest are still read, while an
 * element whose text cannot be read raises ERavelinError and yields no list at all.
 */
#include "common/Numbers.h"
#include "common/RavelinError.h"
#include "features/search/Places.h"
#include "tests/support/TestData.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The rows the results list would show, "address;latitude;longitude" each.
QStringList RowsOf(const TPointList &points)
{
    // Rows go through ResultRowOf, so a comparison also covers its formatting: latitude first and
    // six decimals, so that 59.9 shows as 59.900000.
    QStringList rows;
    for (const auto &point : points) {
        const TResultRow row = ResultRowOf(*point);
        rows << row.Caption + u';' + row.Latitude + u';' + row.Longitude;
    }
    return rows;
}

TPointList PlacesIn(const QByteArray &xml)
{
    // The stream and the document are gone by the time the caller looks at the list, so the points
    // must not depend on either.
    TMemoryStream stream;
    stream.Assign(xml);
    TXMLDocument document;
    document.LoadFromStream(stream);
    return ReadPlaces(document);
}

QByteArray Place(const char *address, const char *coordinates)
{
    // Both arguments go in unescaped, which lets rows pass markup such as CDATA, comments or child
    // elements. Coordinates are written longitude first, the reverse of the row text.
    return "<Placemark><address>" + QByteArray(address) + "</address><Point><coordinates>"
        + QByteArray(coordinates) + "</coordinates></Point></Placemark>";
}

QByteArray Answer(const QByteArray &places)
{
    // The root declares no namespace, so the lookups beneath it go by local name alone. Rows about
    // namespaces write their own root instead.
    return "<kml><Response>" + places + "</Response></kml>";
}

} // namespace

class TPlacesTest : public QObject
{
    Q_OBJECT

private slots:
    void NumberRule_data();
    void NumberRule();
    void CuttingRule_data();
    void CuttingRule();
    void ReadsFixture();
    void Structure_data();
    void Structure();
    void UnreadableText_data();
    void UnreadableText();
    void NoDocument();
};

void TPlacesTest::NumberRule_data()
{
    QTest::addColumn<QString>("piece");
    // The failure mark is itself a number, so a caller cannot tell a genuine -1 from text that
    // does not read.
    QTest::addColumn<double>("value"); // -1: does not read

    QTest::newRow("plain") << u"59.9"_s << 59.9;
    QTest::newRow("trailing point") << u"59."_s << 59.0;
    QTest::newRow("leading point") << u".9"_s << 0.9;
    QTest::newRow("integer") << u"30"_s << 30.0;
    QTest::newRow("exponent") << u"1e1"_s << 10.0;
    QTest::newRow("signed upper-case exponent") << u"-2.5E-1"_s << -0.25;
    QTest::newRow("spaces at both ends") << u"  30.5 "_s << 30.5;
    QTest::newRow("plus sign") << u"+1"_s << 1.0;
    QTest::newRow("negative") << u"-30.319948"_s << -30.319948;
    // Gives the same result as a failure; ReadPlaces therefore passes over a place with a
    // coordinate of exactly -1.
    QTest::newRow("reads as -1 itself") << u"-1.0"_s << -1.0;

    QTest::newRow("empty") << QString() << -1.0;
    QTest::newRow("only spaces") << u" "_s << -1.0;
    // Only the ordinary space is accepted around a number. A tab or a no-break space makes the
    // whole piece unreadable.
    QTest::newRow("tab") << u"\t1"_s << -1.0;
    QTest::newRow("no-break space") << u"\u00a01"_s << -1.0;
    QTest::newRow("second point") << u"1..2"_s << -1.0;
    QTest::newRow("two points apart") << u"1.2.3"_s << -1.0;
    QTest::newRow("lone point") << u"."_s << -1.0;
    QTest::newRow("minus alone") << u"-"_s << -1.0;
    QTest::newRow("plus alone") << u"+"_s << -1.0;
    QTest::newRow("two signs") << u"+-1"_s << -1.0;
    QTest::newRow("space after sign") << u"- 1"_s << -1.0;
    QTest::newRow("exponent without digits") << u"1e"_s << -1.0;
    QTest::newRow("exponent sign without digits") << u"1e+"_s << -1.0;
    QTest::newRow("exponent without mantissa") << u"e5"_s << -1.0;
    // A comma never stands for a decimal point. CutCoordinates splits at commas beforehand, so
    // such a piece appears only when the rule is called directly.
    QTest::newRow("decimal comma") << u"1,5"_s << -1.0;
    QTest::newRow("letters") << u"abc"_s << -1.0;
    QTest::newRow("trailing letter") << u"30.5x"_s << -1.0;
    QTest::newRow("hexadecimal") << u"0x1A"_s << -1.0;
    QTest::newRow("infinity word") << u"inf"_s << -1.0;
    QTest::newRow("inner space") << u"30 5"_s << -1.0;
    // A digit in Unicode's sense, but only ASCII digits count.
    QTest::newRow("arabic-indic digit") << u"\u0663"_s << -1.0;
    // Beyond the largest double, about 1.8e308: the result has to be the failure mark, not
    // infinity.
    QTest::newRow("out of range") << u"1e400"_s << -1.0;
}

void TPlacesTest::NumberRule()
{
    QFETCH(QString, piece);
    QFETCH(double, value);
    QCOMPARE(ReadCoordinate(piece), value);
}

void TPlacesTest::CuttingRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pieces");

    QTest::newRow("three values") << u"30.319948,59.944265,0"_s
                                  << QStringList { u"30.319948"_s, u"59.944265"_s, u"0"_s };
    // Runs of separators count as one and those at the ends add nothing, so a missing value is not
    // kept as an empty place: the next piece moves up.
    QTest::newRow("empty pieces dropped")
        << u",,30.5,,59.9,"_s << QStringList { u"30.5"_s, u"59.9"_s };
    QTest::newRow("line feed") << u"30.5\n59.9"_s << QStringList { u"30.5"_s, u"59.9"_s };
    QTest::newRow("carriage return and line feed")
        << u"\r\n30.5\r\n59.9\r\n"_s << QStringList { u"30.5"_s, u"59.9"_s };
    // Cutting does not trim. The spaces may stay because the number rule accepts them at both
    // ends.
    QTest::newRow("spaces kept") << u" 30.5 , 59.9"_s << QStringList { u" 30.5 "_s, u" 59.9"_s };
    // The tab stays inside one piece, which the number rule then refuses.
    QTest::newRow("tab is no separator") << u"30.5\t59.9"_s << QStringList { u"30.5\t59.9"_s };
    // Four pieces, not two numbers. A place written this way is still read, from its first two
    // pieces.
    QTest::newRow("decimal commas")
        << u"30,5,59,9"_s << QStringList { u"30"_s, u"5"_s, u"59"_s, u"9"_s };
    QTest::newRow("single value") << u"30.5"_s << QStringList { u"30.5"_s };
    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("separators only") << u",\r\n,"_s << QStringList();
}

void TPlacesTest::CuttingRule()
{
    QFETCH(QString, text);
    QFETCH(QStringList, pieces);
    QCOMPARE(CutCoordinates(text), pieces);
}

void TPlacesTest::ReadsFixture()
{
    const TPointList points = PlacesIn(ReadTestData(u"geocoder/three_places.xml"_s));
    // The rows keep the file's order, and the reference in the last address arrives as a plain
    // ampersand.
    QCOMPARE(RowsOf(points),
        QStringList({
            u"Россия, Санкт-Петербург, улица Ленина;59.964452;30.309871"_s,
            u"Россия, Москва, улица Ленина;55.755826;37.617300"_s,
            u"Россия, Екатеринбург, проспект Ленина & Co;56.838011;60.605514"_s,
        }));
}

void TPlacesTest::Structure_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QStringList>("rows");
    // Taking typed parameters lets the rows below write their expected lists in bare braces, which
    // the << operator would not accept.
    const auto row = [](const char *name, const QByteArray &xml, const QStringList &rows) {
        QTest::newRow(name) << xml << rows;
    };

    const QByteArray spb = Place("A", "30.319948,59.944265,0");
    const QString spbRow = u"A;59.944265;30.319948"_s;

    row("one place", Answer(spb), { spbRow });
    // The addresses are out of alphabetical order, so any sorting would show.
    row("order kept", Answer(Place("C", "3,3") + Place("A", "1,1") + Place("B", "2,2")),
        { u"C;3.000000;3.000000"_s, u"A;1.000000;1.000000"_s, u"B;2.000000;2.000000"_s });
    row("duplicates kept", Answer(spb + spb), { spbRow, spbRow });
    row("no third value", Answer(Place("A", "30.5,59.9")), { u"A;59.900000;30.500000"_s });
    row("pieces around empty ones", Answer(Place("A", ",,30.5,,59.9,")),
        { u"A;59.900000;30.500000"_s });
    row("spaces around numbers", Answer(Place("A", " 30.5 , 59.9")),
        { u"A;59.900000;30.500000"_s });
    // The pieces are 30, 5, 59 and 9; the first is the longitude, the second the latitude, and the
    // others are ignored.
    row("decimal commas", Answer(Place("A", "30,5,59,9")), { u"A;5.000000;30.000000"_s });
    row("single value passed over, next one read", Answer(Place("X", "30.5") + spb), { spbRow });
    // The test is for equality with -1, not for a negative sign: -1 and -1.0 drop the place in
    // either position, whereas -1.5 and -0.5 are read.
    row("-1 or unreadable numbers passed over",
        Answer(Place("X", "-1,59.9") + Place("X", "-1.0,59.9") + Place("X", "abc,59.9")
            + Place("X", "30.5,-1") + Place("A", "-1.5,-0.5")),
        { u"A;-0.500000;-1.500000"_s });
    row("coordinates in a CDATA section", Answer(Place("A", "<![CDATA[30.5,59.9]]>")),
        { u"A;59.900000;30.500000"_s });
    // Read from the document's UTF-8: no byte of a character beyond ASCII is a digit,
    // a sign or a blank.
    row("characters beyond ASCII at a number passed over",
        Answer(Place("X", "30.5\xc2\xa0,59.9")
            + Place("X",
                "\xef\xbb\xbf"
                "30.5,59.9")
            + Place("X", "30.5,\xd9\xa3") + spb),
        { spbRow });
    // An empty address still gives a point, with an empty caption; a missing address element drops
    // the place.
    row("empty address", Answer(Place("", "1,2")), { u";2.000000;1.000000"_s });
    row("references in the address", Answer(Place("A &amp; B &#x41b;", "1,2")),
        { u"A & B \u041b;2.000000;1.000000"_s });
    row("empty coordinates passed over", Answer(Place("X", "") + spb), { spbRow });
    // The four places lack, in turn, the address, the Point, the coordinates inside Point, and a
    // Point around the coordinates. The complete place after them must still be read.
    row("missing parts passed over",
        Answer("<Placemark><Point><coordinates>1,2</coordinates></Point></Placemark>"
               "<Placemark><address>X</address></Placemark>"
               "<Placemark><address>X</address><Point/></Placemark>"
               "<Placemark><address>X</address><coordinates>1,2</coordinates></Placemark>"
            + spb),
        { spbRow });
    // Lookups come before any text is read: a place without Point is passed over even
    // when its address could not be read.
    row("unreadable address of a place without Point",
        Answer("<Placemark><address><b/></address></Placemark>" + spb), { spbRow });
    // Names are matched with case, so a lower-case placemark does not count, nor does a processing
    // instruction that carries the name.
    row("other children of Response passed over",
        Answer("<name>q</name><!-- c -->text<?Placemark x?><placemark><address>X</address>"
               "<Point><coordinates>1,2</coordinates></Point></placemark>"
            + spb),
        { spbRow });
    // A prefix rules a Placemark out even though the parent has no URI, unlike Response, which is
    // found by its local name.
    row("prefixed Placemark passed over",
        "<kml xmlns:k='urn:k'><Response><k:Placemark><address>X</address><Point>"
        "<coordinates>1,2</coordinates></Point></k:Placemark>"
            + spb + "</Response></kml>",
        { spbRow });
    // The first address and the first Point win; later ones are neither joined on nor read as
    // further places.
    row("first of several matching children",
        Answer("<Placemark><address>A</address><address>B</address><Point>"
               "<coordinates>1,2</coordinates></Point><Point><coordinates>3,4</coordinates>"
               "</Point></Placemark>"),
        { u"A;2.000000;1.000000"_s });
    // A Placemark directly under the root is not looked for.
    row("no Response", "<kml><Placemark/></kml>", {});
    row("empty Response", "<kml><Response/></kml>", {});
    row("Response of another case", "<kml><response>" + spb + "</response></kml>", {});
    row("Response found after other children",
        "<kml><Status/><Response>" + spb + "</Response></kml>", { spbRow });
    row("root named anything", "<answer><Response>" + spb + "</Response></answer>", { spbRow });

    // Namespaces.
    row("elements sharing the root's URI",
        "<kml xmlns='http://earth.google.com/kml/2.0'><Response>" + spb + "</Response></kml>",
        { spbRow });
    // Each child's URI is compared with its parent's while ignoring ASCII case, so three spellings
    // of urn:geo count as one namespace.
    row("URIs differing in ASCII case",
        "<kml xmlns='urn:Geo'><Response xmlns='urn:gEO'><Placemark xmlns='urn:GEO'>"
        "<address>A</address><Point><coordinates>1,2</coordinates></Point></Placemark>"
        "</Response></kml>",
        { u"A;2.000000;1.000000"_s });
    // U+212A KELVIN SIGN folds to "k" by Unicode's rules, not by ASCII's.
    row("URIs differing beyond ASCII case",
        "<kml xmlns='urn:k'><Response xmlns='urn:\xe2\x84\xaa'>" + spb + "</Response></kml>", {});
    // The Placemark inside has no namespace although its parent Response has one, and it is still
    // read: the URI rule that governs Response, address and Point does not apply to Placemark.
    row("prefixed Response found by its local name",
        "<kml xmlns:g='urn:g'><g:Response>" + spb + "</g:Response></kml>", { spbRow });
    // Without a URI on the parent the foreign address matches too, and being first it supplies the
    // caption O.
    row("parent without URI: first by local name, any namespace",
        Answer("<Placemark><o:address xmlns:o='urn:other'>O</o:address><address>A</address>"
               "<Point><coordinates>1,2</coordinates></Point></Placemark>"),
        { u"O;2.000000;1.000000"_s });
    row("parent with URI: children of other namespaces passed over",
        "<kml xmlns='urn:g' xmlns:o='urn:other'><Response><Placemark>"
        "<o:address>O</o:address><address>A</address>"
        "<o:Point><coordinates>9,9</coordinates></o:Point>"
        "<Point><coordinates>1,2</coordinates></Point></Placemark></Response></kml>",
        { u"A;2.000000;1.000000"_s });
    // An unprefixed child does not inherit the root's prefixed namespace, so Response has no URI,
    // does not match and the list is empty.
    row("parent with URI, child without",
        "<g:kml xmlns:g='urn:g'><Response>" + spb + "</Response></g:kml>", {});
}

void TPlacesTest::Structure()
{
    QFETCH(QByteArray, xml);
    QFETCH(QStringList, rows);
    QCOMPARE(RowsOf(PlacesIn(xml)), rows);
}

void TPlacesTest::UnreadableText_data()
{
    QTest::addColumn<QByteArray>("xml");
    const auto row = [](const char *name, const QByteArray &xml) { QTest::newRow(name) << xml; };

    const QByteArray spb = Place("A", "30.319948,59.944265,0");
    // Readable places on both sides do not help: the error ends the reading and nothing of the
    // list is returned.
    row("address holding an element", Answer(spb + Place("<b>A</b>", "1,2") + spb));
    row("address holding text and a comment", Answer(Place("A<!-- c -->", "1,2")));
    // A comment alone is not the same as empty coordinates: an empty element reads as no text and
    // its place is passed over, but this raises the error.
    row("coordinates holding a comment", Answer(spb + Place("A", "<!-- c -->") + spb));
    // Joined together the text would read 1,2, yet the element between makes three nodes where a
    // single one is required.
    row("coordinates split by an element", Answer(Place("A", "1,<i/>2")));
    // The address is read before the coordinates are looked at.
    row("unreadable address with unusable coordinates", Answer(Place("<b/>", "1")));
}

void TPlacesTest::UnreadableText()
{
    QFETCH(QByteArray, xml);
    try {
        const TPointList points = PlacesIn(xml);
        // Reached only when no error came. QFAIL records the failure and returns from the slot, so
        // the catch below is not involved.
        QFAIL(qPrintable(u"read %1 places"_s.arg(points.size())));
    } catch (const ERavelinError &error) {
        QCOMPARE(error.Message(), u"Element does not contain a single text node"_s);
    }
}

void TPlacesTest::NoDocument()
{
    // Nothing is loaded, so there is no root element to start from; the answer is an empty list,
    // not an error.
    const TXMLDocument document;
    QVERIFY(ReadPlaces(document).empty());
}

QTEST_GUILESS_MAIN(TPlacesTest)
#include "test_places.moc"
