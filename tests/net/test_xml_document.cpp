/*
 * Tests how TXMLDocument loads bytes and how its nodes present the result: names, kinds and text,
 * the wording of load errors, and the limits on nesting, node count and entity declarations. Input
 * goes in through Load where it must load, or through LoadError where the message matters. Each
 * test builds its own document, so no parsed state passes between them. The last two tests also
 * install their own libxml2 callbacks, with counters in this file, to see which of them a load
 * calls.
 */
#include "common/RavelinError.h"
#include "net/XMLDocument.h"
#include "tests/support/LibxmlReason.h"
#include "tests/support/TestData.h"

#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// An ERavelinError passes through to the caller, so a test that calls this directly fails if its
// input does not load.
void Load(TXMLDocument &document, const QByteArray &xml)
{
    TMemoryStream stream;
    stream.Assign(xml);
    document.LoadFromStream(stream);
}

// The message of the error that loading raises, or no value when it loads.
std::optional<QString> LoadError(TXMLDocument &document, const QByteArray &xml)
{
    // Only ERavelinError counts as a load error; any other exception goes on and fails the test.
    try {
        Load(document, xml);
    } catch (const ERavelinError &error) {
        return error.Message();
    }
    return std::nullopt;
}

QStringList NamesOf(const std::vector<TXmlNode> &nodes)
{
    QStringList names;
    for (const TXmlNode &node : nodes)
        names << node.NodeName();
    return names;
}

QByteArray Nested(int depth)
{
    return QByteArray("<e>").repeated(depth) + QByteArray("</e>").repeated(depth);
}

int LoaderCalls = 0;
// The loader that was in place before CountingLoader. It must be set before CountingLoader is
// installed, which otherwise would call a null pointer.
xmlExternalEntityLoader DocumentLoader = nullptr;

// Counts the call and passes it on, so the wrapped loader still decides what is opened.
xmlParserInputPtr CountingLoader(const char *url, const char *id, xmlParserCtxtPtr context)
{
    ++LoaderCalls;
    return DocumentLoader(url, id, context);
}

int StructuredErrors = 0;

// Installed as the thread's handler by ThreadErrorHandlerUntouched; a call means that an error of
// the load leaked out to it.
void CountStructuredError(void *, xmlErrorPtr)
{
    ++StructuredErrors;
}

} // namespace

class TXMLDocumentTest : public QObject
{
    Q_OBJECT

private slots:
    void NodeNotions()
    {
        TXMLDocument document;
        Load(document,
            "<?xml version=\"1.0\"?>\n<!-- before -->\n"
            "<r:Response xmlns:r=\"urn:r\" xmlns=\"urn:default\" id=\"1\">\n"
            "  <address lang=\"ru\">Main 1</address>\n"
            "  <?target some data?>\n"
            "  <!-- note -->\n"
            "  <![CDATA[ ]]>\n"
            "  mixed <b/>\n"
            "</r:Response>\n<!-- after -->\n");

        // The comment before the root is a node of the document too, and must be passed over to
        // find the element.
        const TXmlNode root = document.DocumentElement();
        QCOMPARE(root.NodeName(), u"r:Response"_s);
        QCOMPARE(root.LocalName(), u"Response"_s);
        QCOMPARE(root.NamespaceURI(), u"urn:r"_s);

        // No attributes, no blank text; the CDATA section stays although it is blank,
        // and text with something besides white space keeps all of it.
        const std::vector<TXmlNode> children = root.ChildNodes();
        // Five runs of white space between the tags are dropped here. A processing instruction
        // goes by its target, and nodes without a name of their own by a "#" name.
        QCOMPARE(NamesOf(children),
            QStringList({ u"address"_s, u"target"_s, u"#comment"_s, u"#cdata-section"_s, u"#text"_s,
                u"b"_s }));
        // The element has no prefix, so the default namespace applies; the root has the prefix "r"
        // and takes that one instead.
        QCOMPARE(children[0].NamespaceURI(), u"urn:default"_s);
        QCOMPARE(children[0].Text(), u"Main 1"_s);
        QCOMPARE(children[1].Kind(), TXmlNode::TKind::ProcessingInstruction);
        QCOMPARE(children[1].NodeValue(), u"some data"_s);
        QCOMPARE(children[2].NodeValue(), u" note "_s);
        QCOMPARE(children[3].NodeValue(), u" "_s);
        // The text begins right after the CDATA section, so the line break and indent before
        // "mixed" belong to it.
        QCOMPARE(children[4].NodeValue(), u"\n  mixed "_s);
        QCOMPARE(children[4].LocalName(), QString());
        // The line break after "<b/>" is blank text, which leaves the element as the last child.
        QVERIFY(children[5].NextSibling().IsNull());
    }

    void ElementText_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("isTextElement");
        QTest::addColumn<QString>("text"); // a null string: reading the text fails

        QTest::newRow("empty") << QByteArray("<e/>") << false << u""_s;
        // Blank text is not kept, so this element ends up without children, just like "<e/>" in
        // the row above.
        QTest::newRow("blank only") << QByteArray("<e> \t\r\n </e>") << false << u""_s;
        QTest::newRow("text") << QByteArray("<e>Main 1</e>") << true << u"Main 1"_s;
        QTest::newRow("spaces kept inside text") << QByteArray("<e> x </e>") << true << u" x "_s;
        // The two references and the letters around them must form a single text node, or the
        // element would count as having several children and have no text.
        QTest::newRow("references merge into one text")
            << QByteArray("<e>a&amp;b&#x436;</e>") << true << u"a&bж"_s;
        // The bytes EF BB BF are U+FEFF. It is not white space in XML, so the node is not blank
        // and keeps its line break as well.
        QTest::newRow("leading U+FEFF is text")
            << QByteArray("<e>\xEF\xBB\xBF\n</e>") << true << u"\uFEFF\n"_s;
        // Text() accepts a lone CDATA section, but IsTextElement() is true only for an ordinary
        // text node, so the two answers differ here.
        QTest::newRow("cdata") << QByteArray("<e><![CDATA[a<b]]></e>") << false << u"a<b"_s;
        QTest::newRow("cdata with a leading U+FEFF") << QByteArray("<e><![CDATA[\xEF\xBB\xBF"
                                                                   "a]]></e>")
                                                     << false << u"\uFEFFa"_s;
        QTest::newRow("blank cdata") << QByteArray("<e><![CDATA[ ]]></e>") << false << u" "_s;
        // Two children, even if both carry characters, are not joined: reading the text fails.
        QTest::newRow("text and cdata")
            << QByteArray("<e>a<![CDATA[b]]></e>") << false << QString();
        QTest::newRow("element") << QByteArray("<e><f>x</f></e>") << false << QString();
        QTest::newRow("comment") << QByteArray("<e><!--c--></e>") << false << QString();
        QTest::newRow("text and comment") << QByteArray("<e>x<!--c--></e>") << false << QString();
        QTest::newRow("processing instruction")
            << QByteArray("<e><?pi x?></e>") << false << QString();
    }

    void ElementText()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, isTextElement);
        QFETCH(QString, text);

        TXMLDocument document;
        Load(document, xml);
        const TXmlNode element = document.DocumentElement();
        QCOMPARE(element.IsTextElement(), isTextElement);
        // The test is for null and not for empty, because the rows for an empty and a blank
        // element expect an empty text that reads without error.
        if (text.isNull()) {
            try {
                element.Text();
                QFAIL("reading the text did not fail");
            } catch (const ERavelinError &error) {
                QCOMPARE(error.Message(), u"Element does not contain a single text node"_s);
            }
        } else {
            QCOMPARE(element.Text(), text);
        }
    }

    void ParseErrorText_data()
    {
        QTest::addColumn<QByteArray>("xml");
        // The part has a fixed form: a line break, the number of the line, a line break, then the
        // start of that source line without its own line end.
        QTest::addColumn<QString>("where"); // after libxml2's reason

        QTest::newRow("mismatched tag")
            << QByteArray("<Response>\n<address>Main 1</adress>\n</Response>\n")
            << u"\r\nLine: 2\r\n"
               "<address>Main 1</adress>"_s;
        // With no input there is still a line number, and nothing is quoted after it.
        QTest::newRow("empty answer") << QByteArray() << u"\r\nLine: 1\r\n"_s;
        QTest::newRow("truncated answer")
            << QByteArray("<?xml version=\"1.0\"?>\n<Response>\n<address>Main")
            << u"\r\nLine: 3\r\n<address>Main"_s;
        QTest::newRow("html error page") << QByteArray("<html><body>Not found<br></body></html>")
                                         << u"\r\nLine: 1\r\n"
                                            "<html><body>Not found<br></body></html>"_s;
        // The quote is "<b>" and 37 digits, 40 characters. The Cyrillic row below keeps 3 + 37
        // characters as well, although they take 77 bytes in UTF-8.
        QTest::newRow("long line cut at 40 characters")
            << QByteArray("<a>\n<b>0123456789012345678901234567890123456789xyz</c></a>")
            << u"\r\nLine: 2\r\n"
               "<b>0123456789012345678901234567890123456"_s;
        // Forty letters of two bytes each: the cut counts characters.
        QTest::newRow("cyrillic line cut in characters")
            << (u"<a>\n<b>"_s + QString(50, QChar(0x0436)) + u"</c></a>"_s).toUtf8()
            << u"\r\nLine: 2\r\n<b>"_s + QString(37, QChar(0x0436));
        // The bytes C4 EE EC are "Дом" in windows-1251: the quote is decoded by the document's own
        // encoding, not copied as bytes.
        QTest::newRow("line of a windows-1251 document")
            << QByteArray("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<a>\xC4\xEE\xEC</b>")
            << u"\r\nLine: 2\r\n<a>Дом</b>"_s;
        // There is no XML declaration, so the byte order mark is what tells the encoding.
        QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
        QTest::newRow("line of a UTF-16 document") << QByteArray(
            utf16.encode(u"<a>\n<b>Дом</c></a>"_s)) << u"\r\nLine: 2\r\n<b>Дом</c></a>"_s;
        QTest::newRow("line end CR LF")
            << QByteArray("<a>\r\n<b></c>\r\n</a>") << u"\r\nLine: 2\r\n<b></c>"_s;
        // FF cannot occur in UTF-8. The load fails, and the quote shows the replacement character
        // in its place.
        QTest::newRow("not UTF-8 although undeclared")
            << QByteArray("<a>\xFF</a>") << u"\r\nLine: 1\r\n<a>\uFFFD</a>"_s;
        // The 40 characters quoted are 13 whole "<e>" tags, 39 characters, and the "<" of the next
        // one.
        QTest::newRow("nesting deeper than 256")
            << Nested(300) << u"\r\nLine: 1\r\n"_s + QString::fromLatin1(Nested(300).left(40));
    }

    void ParseErrorText()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, where);

        // The reason is obtained for the same bytes, so the rows spell out only what follows it.
        // It must not be empty, or a message without any reason would pass.
        const QString reason = LibxmlReason(xml);
        QVERIFY(!reason.isEmpty());
        TXMLDocument document;
        // Gives the failing load something to discard; on a new document the last two checks would
        // hold anyway.
        Load(document, "<old/>");
        QCOMPARE(LoadError(document, xml), reason + where);
        QVERIFY(!document.HasDocument());
        QVERIFY(document.DocumentElement().IsNull());
    }

    void DeepButAllowedNesting()
    {
        TXMLDocument document;
        // 250 levels load while the 300 of the error test are refused, so the two tests hold the
        // limit between them.
        Load(document, Nested(250));
        QCOMPARE(document.DocumentElement().FirstChild().NodeName(), u"e"_s);
    }

    // Every node counts, the root and text included, except the blank text that is never
    // kept; an answer past the budget is refused, not cut short.
    void NodeBudget_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<qsizetype>("children"); // of the root; -1: refused

        // The root takes one place in the budget, so budget - 1 siblings fill it exactly and
        // budget siblings are one too many.
        const qsizetype budget = MaxDocumentNodes;
        const auto siblings = [](const QByteArray &sibling, qsizetype count) -> QByteArray {
            return "<r>" + sibling.repeated(count) + "</r>";
        };
        QTest::newRow("10^6 siblings") << siblings("<e/>", 1'000'000) << qsizetype(1'000'000);
        QTest::newRow("the budget exactly")
            << siblings("<e/>", budget - 1) << qsizetype(budget - 1);
        QTest::newRow("one node more") << siblings("<e/>", budget) << qsizetype(-1);
        // Each sibling has a blank run before it. If those counted, the document would hold nearly
        // twice the budget.
        QTest::newRow("blank text between siblings is no node")
            << siblings("\n  <e/>", budget - 1) << qsizetype(budget - 1);
        // Each "<e>x</e>" counts as two nodes. With an even budget, half as many siblings use all
        // of it and the root goes one over.
        QTest::newRow("text is a node") << siblings("<e>x</e>", budget / 2) << qsizetype(-1);
    }

    void NodeBudget()
    {
        QFETCH(QByteArray, xml);
        QFETCH(qsizetype, children);

        TXMLDocument document;
        const std::optional<QString> error = LoadError(document, xml);
        if (children < 0) {
            QVERIFY(error);
            // Only the beginning is compared; the siblings quoted after "<r>" do not matter here.
            QVERIFY2(error->startsWith(u"The answer has more than %1 nodes\r\nLine: 1\r\n<r>"_s.arg(
                         MaxDocumentNodes)),
                qPrintable(error->left(200)));
            QVERIFY(!document.HasDocument());
            return;
        }
        QVERIFY2(!error, qPrintable(error.value_or(QString()).left(200)));
        qsizetype count = 0;
        for (TXmlNode child = document.DocumentElement().FirstChild(); !child.IsNull();
             child = child.NextSibling()) {
            // A blank text node kept between the siblings would be caught here, before it could
            // upset the count.
            QCOMPARE(child.Kind(), TXmlNode::TKind::Element);
            ++count;
        }
        QCOMPARE(count, children);
    }

    void LoadReplacesAndFailureEmpties()
    {
        TXMLDocument document;
        QVERIFY(!document.HasDocument());

        TMemoryStream stream;
        stream.Assign("<first/>");
        // The load reads from the start although the position is at the end.
        QCOMPARE(stream.Position(), stream.Size());
        document.LoadFromStream(stream);
        QCOMPARE(document.DocumentElement().NodeName(), u"first"_s);

        QVERIFY(LoadError(document, "<broken>"));
        QVERIFY(!document.HasDocument());

        // The same object loads again after a failure; nothing has to be reset by the caller.
        Load(document, "<second/>");
        QCOMPARE(document.DocumentElement().NodeName(), u"second"_s);
    }

    // Entity declarations are refused at the first one, before anything is expanded:
    // these documents would otherwise grow to gigabytes.
    void EntityDeclarationsRefused_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("firstEntity");

        QTest::newRow("billion laughs") << ReadTestData(u"xml/billion-laughs.xml"_s) << u"lol"_s;
        QTest::newRow("parameter entity")
            << ReadTestData(u"xml/parameter-entity.xml"_s) << u"body"_s;
        // About 600 KB of source, 100,000 characters and 100,000 references of five bytes, would
        // expand to 10^10 characters without any nesting of entities.
        const QByteArray big(100'000, 'a');
        QTest::newRow("quadratic blow-up") << "<!DOCTYPE r [<!ENTITY big \"" + big + "\">]><r>"
                + QByteArray("&big;").repeated(100'000)
                + "</r>" << u"big"_s;
        // An unparsed entity is never expanded into text, yet it is refused too: the declaration
        // alone is enough.
        QTest::newRow("unparsed entity") << QByteArray("<!DOCTYPE r [<!NOTATION n SYSTEM \"n\">"
                                                       "<!ENTITY u SYSTEM \"u.bin\" NDATA n>]><r/>")
                                         << u"u"_s;
    }

    void EntityDeclarationsRefused()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, firstEntity);

        TXMLDocument document;
        const std::optional<QString> error = LoadError(document, xml);
        QVERIFY(error);
        QVERIFY2(error->startsWith(u"Entity '"_s + firstEntity + u"' is declared"_s),
            qPrintable(*error));
        QVERIFY(!document.HasDocument());
    }

    // Nothing outside the document is ever read: not a DTD, not an external entity.
    // The process-wide loader is wrapped by a counter to show that it is not even asked.
    void NothingOutsideIsRead_data()
    {
        QTest::addColumn<QString>("xml"); // %1: the address of a local file
        QTest::addColumn<bool>("loads");

        QTest::newRow("external entity")
            << u"<!DOCTYPE r [<!ENTITY s SYSTEM \"%1\">]><r>&s;</r>"_s << false;
        QTest::newRow("external entity by path")
            << u"<!DOCTYPE r [<!ENTITY s SYSTEM \"%2\">]><r>&s;</r>"_s << false;
        // Loads because the document uses nothing from the DTD; the next row refers to an entity
        // that is declared nowhere else, and fails.
        QTest::newRow("external DTD") << u"<!DOCTYPE r SYSTEM \"%1\"><r>x</r>"_s << true;
        QTest::newRow("entity the external DTD would declare")
            << u"<!DOCTYPE r SYSTEM \"%1\"><r>&s;</r>"_s << false;
        // The include element stays an ordinary element of the tree, so the document loads,
        // without the file's content.
        QTest::newRow("xinclude")
            << u"<r xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"%1\" "
               "parse=\"text\"/></r>"_s
            << true;
    }

    void NothingOutsideIsRead()
    {
        QFETCH(QString, xml);
        QFETCH(bool, loads);

        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        // The file really exists, so an attempt to read it would succeed and its content could
        // show up in the checks below.
        const QString secretPath
            = WriteTestFile(directory.filePath(u"secret.txt"_s), "SECRET-CONTENT");

        TXMLDocument document;
        Load(document, "<r/>"); // the program's own loader is in place from here on
        DocumentLoader = xmlGetExternalEntityLoader();
        LoaderCalls = 0;
        xmlSetExternalEntityLoader(CountingLoader);
        const std::optional<QString> error = LoadError(document,
            QString(xml)
                .replace(u"%1"_s, QUrl::fromLocalFile(secretPath).toString())
                .replace(u"%2"_s, secretPath)
                .toUtf8());
        // Put back before the checks, because one that fails returns at once and would leave the
        // counter installed.
        xmlSetExternalEntityLoader(DocumentLoader);

        QCOMPARE(LoaderCalls, 0);
        QCOMPARE(!error, loads);
        QCOMPARE(document.HasDocument(), loads);
        if (error)
            QVERIFY(!error->contains(u"SECRET"_s));
        // Follows first children down from the root, which is enough as no element in these rows
        // has more than one child. After a failed load the root is null and the loop does not run.
        for (TXmlNode node = document.DocumentElement(); !node.IsNull(); node = node.FirstChild())
            QVERIFY(!node.NodeValue().contains(u"SECRET"_s));
    }

    // Encoding errors come from outside the parser context; they must still reach the
    // load's error text and not the thread's own handler, which is back in place after.
    void ThreadErrorHandlerUntouched()
    {
        xmlSetStructuredErrorFunc(nullptr, CountStructuredError);
        StructuredErrors = 0;
        TXMLDocument document;
        // 0x98 has no character in windows-1251, so the failure arises in the conversion of the
        // input.
        const std::optional<QString> error
            = LoadError(document, "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<a>\x98</a>");
        QCOMPARE(StructuredErrors, 0);
        // The load may swap the thread's handler while it runs, but must leave this one in place
        // at the end.
        QVERIFY(xmlStructuredError == &CountStructuredError);
        xmlSetStructuredErrorFunc(nullptr, nullptr);

        QVERIFY(error);
        // The bytes listed are the bad one and the three after it, "</a". In the quoted line the
        // bad byte appears as U+FFFD.
        QCOMPARE(*error,
            u"input conversion failed due to input error, bytes 0x98 0x3C 0x2F 0x61\r\nLine: 2"
            "\r\n<a>\uFFFD</a>"_s);
    }
};

QTEST_GUILESS_MAIN(TXMLDocumentTest)
#include "test_xml_document.moc"
