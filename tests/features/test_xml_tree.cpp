/*
 * Checks how BuildXmlTree turns a parsed document into a flat list of items with parent indices, a
 * status text, an optional error, and the items to expand and select. TreeOf takes XML bytes
 * through the parser and the builder; Lines and Expanded turn the result into Qt lists that are
 * easy to compare. The table in Build_data drives Build, and the remaining cases cover a document
 * with nothing loaded, a very wide one and a deep one. Items made before an error stay in the
 * tree, so the failing rows list them too.
 */
#include "features/reverse/XmlTree.h"
#include "tests/support/TestData.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The stream and the document are gone by the time the caller reads the tree, so nothing in it may
// refer back to them.
TXmlTree TreeOf(const QByteArray &xml)
{
    TMemoryStream stream;
    stream.Assign(xml);
    TXMLDocument document;
    document.LoadFromStream(stream);
    return BuildXmlTree(document);
}

// One line per item, indented by two spaces per level; checks that every parent comes
// before its children.
QStringList Lines(const TXmlTree &tree)
{
    QStringList lines;
    std::vector<int> depth;
    for (qsizetype i = 0; i < static_cast<qsizetype>(tree.Items.size()); ++i) {
        const TXmlTreeItem &item = tree.Items[static_cast<size_t>(i)];
        // Item 0 must be the only root and each later item must point to a lower index; that is
        // what makes depth[item.Parent] below already filled in. A bad parent replaces the whole
        // list with one line naming it, so the comparison fails with a readable message.
        if (item.Parent >= i || (item.Parent < 0 && i > 0))
            return { u"item %1 has parent %2"_s.arg(i).arg(item.Parent) };
        // Parents -1, 0, 1 give depths 0, 1, 2, and so indents of 0, 2 and 4 spaces.
        depth.push_back(item.Parent < 0 ? 0 : depth[static_cast<size_t>(item.Parent)] + 1);
        lines << QString(depth.back() * 2, u' ') + item.Label;
    }
    return lines;
}

QList<qsizetype> Expanded(const TXmlTree &tree)
{
    return QList<qsizetype>(tree.Expanded.begin(), tree.Expanded.end());
}

} // namespace

class TXmlTreeTest : public QObject
{
    Q_OBJECT

private slots:
    // The expected lines follow one rule for labels: an element whose only child is a text node is
    // shown as name=text, and that node still gets its own #text item below. Other elements show
    // the name alone.
    void Build_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error"); // null: the build completes

        // Must stay null, since Build tells by isNull() whether the build should complete.
        const QString noError;
        QTest::newRow("example") << ReadTestData(u"reverse/example.xml"_s)
                                 << QStringList { u"a"_s, u"  b=x"_s, u"    #text"_s, u"  c"_s,
                                        u"  address=Main 1"_s, u"    #text"_s, u"  #comment"_s }
                                 << u"Main 1"_s << noError;
        // The first address gives the status. The second also holds a single text, but leaves the
        // status as it is.
        QTest::newRow("geocoder answer, two addresses")
            << ReadTestData(u"reverse/answer.xml"_s)
            << QStringList { u"kml"_s, u"  Response"_s, u"    name=59.944265,30.319948"_s,
                   u"      #text"_s, u"    Status"_s, u"      code=200"_s, u"        #text"_s,
                   u"      request=geocode"_s, u"        #text"_s, u"    Placemark"_s,
                   u"      address=Россия, Санкт-Петербург, Дворцовая площадь, 2"_s,
                   u"        #text"_s, u"      AddressDetails"_s, u"        Country"_s,
                   u"          CountryNameCode=RU"_s, u"            #text"_s, u"      Point"_s,
                   u"        coordinates=30.319948,59.944265,0"_s, u"          #text"_s,
                   u"    Placemark"_s, u"      address=Россия, Санкт-Петербург"_s,
                   u"        #text"_s }
            << u"Россия, Санкт-Петербург, Дворцовая площадь, 2"_s << noError;
        // A CDATA section fills the status just as text does, but it isn't shown in the element's
        // label, which stays "address".
        QTest::newRow("cdata address")
            << QByteArray("<r><address><![CDATA[Main <1>]]></address></r>")
            << QStringList { u"r"_s, u"  address"_s, u"    #cdata-section"_s } << u"Main <1>"_s
            << noError;
        QTest::newRow("empty root")
            << QByteArray("<Response/>") << QStringList { u"Response"_s } << QString() << noError;
        // Attributes and the namespace declaration give no items, and the processing instruction
        // is listed by its target without its data.
        QTest::newRow("prefixed names, attributes, processing instruction")
            << QByteArray("<k:kml xmlns:k=\"urn:k\" a=\"1\"><k:name id=\"2\">n</k:name>"
                          "<?target data?><k:address>Main 1</k:address></k:kml>")
            << QStringList { u"k:kml"_s, u"  k:name=n"_s, u"    #text"_s, u"  target"_s,
                   u"  k:address=Main 1"_s, u"    #text"_s }
            << QString() << noError; // "k:address" is not "address"
        // Neither an address without children nor one with an empty CDATA section sets the status
        // or raises an error, so the third address still supplies it.
        QTest::newRow("empty addresses are passed over")
            << QByteArray("<r><address/><address><![CDATA[]]></address>"
                          "<address>Second</address></r>")
            << QStringList { u"r"_s, u"  address"_s, u"  address"_s, u"    #cdata-section"_s,
                   u"  address=Second"_s, u"    #text"_s }
            << u"Second"_s << noError;
        QTest::newRow("Address is not address")
            << QByteArray("<r><Address>A</Address></r>")
            << QStringList { u"r"_s, u"  Address=A"_s, u"    #text"_s } << QString() << noError;
        // U+FEFF may begin a name; a name that begins with it is another name.
        const QByteArray bom("\xEF\xBB\xBF");
        QTest::newRow("address after U+FEFF is not address")
            << QByteArray("<r><" + bom + "address>" + bom + "A</" + bom + "address></r>")
            << QStringList { u"r"_s, u"  \uFEFFaddress=\uFEFFA"_s, u"    #text"_s } << QString()
            << noError;
        // The two pieces of text stay separate items on either side of b, and p shows no value
        // because it has more than one child.
        QTest::newRow("mixed content")
            << QByteArray("<r><p>a<b/>c</p></r>")
            << QStringList { u"r"_s, u"  p"_s, u"    #text"_s, u"    b"_s, u"    #text"_s }
            << QString() << noError;
        // The inner address fills the status first, so the outer one is never read.
        QTest::newRow("nested addresses")
            << QByteArray("<r><address><address>In</address></address></r>")
            << QStringList { u"r"_s, u"  address"_s, u"    address=In"_s, u"      #text"_s }
            << u"In"_s << noError;

        const QString notSingleText = u"Element does not contain a single text node"_s;
        // The error comes after the address's first child is complete.
        QTest::newRow("address holding elements")
            << QByteArray("<r><name>n</name><address><street>Main</street><house>1</house>"
                          "</address><after/></r>")
            << QStringList { u"r"_s, u"  name=n"_s, u"    #text"_s, u"  address"_s,
                   u"    street=Main"_s, u"      #text"_s }
            << QString() << notSingleText;
        // The build stops after the first child here as well: the text node is listed, the comment
        // is not.
        QTest::newRow("address with text and comment")
            << QByteArray("<r><address>Main 1<!-- note --></address></r>")
            << QStringList { u"r"_s, u"  address"_s, u"    #text"_s } << QString() << notSingleText;
        // The status is already A when the second address is reached, so its content isn't checked
        // and b is listed like any other element.
        QTest::newRow("error after an address filled the status is no error")
            << QByteArray("<r><address>A</address><address><b/></address></r>")
            << QStringList { u"r"_s, u"  address=A"_s, u"    #text"_s, u"  address"_s, u"    b"_s }
            << u"A"_s << noError;
    }

    void Build()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QStringList, lines);
        QFETCH(QString, status);
        QFETCH(QString, error);

        const TXmlTree tree = TreeOf(xml);
        QCOMPARE(Lines(tree), lines);
        QCOMPARE(tree.StatusText, status);
        if (error.isNull()) {
            QVERIFY(!tree.Error);
            // The items are in document order, so item 1 is the root's first child; a tree of one
            // item has only the root to expand. A failed build, checked below, expands and selects
            // nothing.
            const QList<qsizetype> expanded
                = lines.size() > 1 ? QList<qsizetype> { 0, 1 } : QList<qsizetype> { 0 };
            QCOMPARE(Expanded(tree), expanded);
            QCOMPARE(tree.Selected, 0);
        } else {
            QVERIFY(tree.Error);
            QCOMPARE(tree.Error->Message(), error);
            QVERIFY(tree.Expanded.empty());
            QCOMPARE(tree.Selected, -1);
        }
    }

    // With nothing loaded the tree is empty and Selected is -1, as after an error, but Error stays
    // unset; that is how the two are told apart.
    void NoDocument()
    {
        const TXmlTree tree = BuildXmlTree(TXMLDocument());
        QVERIFY(tree.Items.empty());
        QVERIFY(tree.Expanded.empty());
        QCOMPARE(tree.Selected, -1);
        QVERIFY(!tree.Error);
    }

    void ManySiblings()
    {
        constexpr int Count = 100'000;
        QByteArray xml = "<Response>";
        for (int i = 0; i < Count; ++i)
            xml += "<p>" + QByteArray::number(i) + "</p>\n";
        xml += "<address>End</address></Response>";

        const TXmlTree tree = TreeOf(xml);
        QVERIFY(!tree.Error);
        // One root, two items for each p (the element and its text), then the address and its
        // text: 1 + 200,000 + 2 = 200,003. The line breaks between the p elements give no items.
        QCOMPARE(tree.Items.size(), size_t(1 + 2 * Count + 2));
        QCOMPARE(tree.Items[1].Label, u"p=0"_s);
        // The p numbered i stands at index 1 + 2 * i, so the last one, 99,999, is at 199,999,
        // which is 2 * Count - 1.
        QCOMPARE(tree.Items[2 * Count - 1].Label, u"p=%1"_s.arg(Count - 1));
        QCOMPARE(tree.Items[2 * Count - 1].Parent, 0);
        QCOMPARE(tree.StatusText, u"End"_s);
    }

    // As deep as the parser allows; the walk itself has no depth limit of its own.
    void DeepNesting()
    {
        constexpr int Depth = 255;
        const TXmlTree tree
            = TreeOf(QByteArray("<e>").repeated(Depth) + "x" + QByteArray("</e>").repeated(Depth));
        // The 255 nested elements and the one text inside them make 256 items, each the child of
        // the item before it.
        QCOMPARE(tree.Items.size(), size_t(Depth + 1));
        for (size_t i = 1; i < tree.Items.size(); ++i)
            QCOMPARE(tree.Items[i].Parent, qsizetype(i - 1));
        // Index 254 is the innermost element, the only one whose single child is text, so it alone
        // shows a value.
        QCOMPARE(tree.Items[Depth - 1].Label, u"e=x"_s);
        QCOMPARE(tree.Items[Depth].Label, u"#text"_s);
    }
};

QTEST_GUILESS_MAIN(TXmlTreeTest)
#include "test_xml_tree.moc"
