/*
 * Checks how an answer held in a memory stream is turned into UTF-8 in place, and how the encoding
 * named in an XML declaration is read. The code page for unmarked answers is not an argument of
 * the conversion but part of the settings shared by the process, so a test sets it first, then
 * fills the stream, converts and compares. The rows fall into answers that must pass byte for byte
 * and answers that must be read in the legacy code page. An unknown code page is an exception, and
 * only for an answer that needs one.
 */
#include "common/RavelinError.h"
#include "net/ConvertStreamToUtf8.h"
#include "net/ServiceSettings.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A literal with embedded NUL bytes, without its terminator.
template<qsizetype N> QByteArray Raw(const char (&literal)[N])
{
    // The length is passed because a QByteArray made from the pointer alone ends at the first NUL:
    // the UTF-16 row would shrink to its first byte, "<".
    return QByteArray(literal, N - 1);
}

// Replaces the whole settings object, so all fields but the code page are at their defaults
// afterwards.
void UseLegacyCodepage(const QByteArray &codepage)
{
    TServiceSettings settings;
    settings.LegacyCodepage = codepage;
    UseServiceSettings(settings);
}

} // namespace

class TConvertStreamToUtf8Test : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs this after each data row too, so no row or later test inherits a code page set
    // before it.
    void cleanup() { UseServiceSettings(TServiceSettings()); }

    void Conversion_data()
    {
        QTest::addColumn<QByteArray>("codepage");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("expected");

        const QByteArray cp1251 = "windows-1251";
        // Three letters of two bytes each. The last hex escape ends where it should because "<" is
        // no hex digit; a letter from a to f there would be taken into it.
        const QByteArray utf8House = "<a>\xD0\x94\xD0\xBE\xD0\xBC</a>"; // <a>Дом</a>
        QTest::newRow("empty") << cp1251 << QByteArray() << QByteArray();
        QTest::newRow("ascii") << cp1251 << QByteArray("<a>Main 1</a>")
                               << QByteArray("<a>Main 1</a>");
        // Already UTF-8: converting again would turn every letter into two.
        QTest::newRow("utf-8 undeclared") << cp1251 << utf8House << utf8House;
        // The mark EF BB BF is kept, not stripped.
        QTest::newRow("utf-8 with a mark")
            << cp1251 << "\xEF\xBB\xBF" + utf8House << "\xEF\xBB\xBF" + utf8House;
        // A declared encoding is the parser's to read.
        const QByteArray declared1251
            = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><a>\xC4</a>";
        // C4 before "<" is not valid UTF-8, so only the declaration keeps it. Converted, it would
        // become D0 94 under a declaration still naming windows-1251.
        QTest::newRow("windows-1251 declared") << cp1251 << declared1251 << declared1251;
        const QByteArray declaredKoi8 = "<?xml version='1.0' encoding = 'KOI8-R' ?><a>\xC4</a>";
        QTest::newRow("koi8-r declared, single quotes") << cp1251 << declaredKoi8 << declaredKoi8;
        // The declaration wins over bytes that would read as UTF-8.
        const QByteArray utf8Declared1251
            = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + utf8House;
        QTest::newRow("utf-8 under a windows-1251 declaration")
            << cp1251 << utf8Declared1251 << utf8Declared1251;
        const QByteArray utf8Declared = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + utf8House;
        QTest::newRow("utf-8 declared") << cp1251 << utf8Declared << utf8Declared;
        const QByteArray utf16 = Raw("<\0?\0x\0m\0l\0 \0?\0>\0<\0a\0>\0\xE9\0");
        // E9 followed by NUL is not valid UTF-8, so a UTF-8 check alone would send this answer
        // through the code page and spoil it.
        QTest::newRow("utf-16 without a mark") << cp1251 << utf16 << utf16;
        QTest::newRow("utf-16 with a mark")
            << cp1251 << Raw("\xFF\xFE<\0a\0/\0>\0\xE9\0") << Raw("\xFF\xFE<\0a\0/\0>\0\xE9\0");

        // Neither marked, declared nor UTF-8: from the legacy code page.
        QTest::newRow("windows-1251 undeclared")
            << cp1251 << QByteArray("<a>\xC4\xEE\xEC</a>") << utf8House;
        // A declaration that names no encoding settles nothing: C4 EE EC is read as windows-1251
        // and becomes D0 94 D0 BE D0 BC.
        QTest::newRow("declaration without encoding")
            << cp1251 << QByteArray("<?xml version=\"1.0\"?><a>\xC4\xEE\xEC</a>")
            << "<?xml version=\"1.0\"?>" + utf8House;
        // A UTF-8 declaration that the bytes belie, as servers of the legacy code page send.
        QTest::newRow("windows-1251 under a utf-8 declaration")
            << cp1251 << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC4\xEE\xEC</a>")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + utf8House;
        // The spelling without a hyphen counts as UTF-8 as well, and the declaration's own text
        // stays as sent.
        QTest::newRow("windows-1251 under a lower-case utf8 declaration")
            << cp1251 << QByteArray("<?xml version='1.0' encoding='utf8'?><a>\xC4\xEE\xEC</a>")
            << "<?xml version='1.0' encoding='utf8'?>" + utf8House;
        // E0 alone is not UTF-8, so it is converted to D0 B0 (U+0430) whatever the element's
        // attribute says.
        QTest::newRow("encoding attribute outside the declaration")
            << cp1251 << QByteArray("<?xml version=\"1.0\"?><a encoding=\"utf-8\">\xE0</a>")
            << QByteArray("<?xml version=\"1.0\"?><a encoding=\"utf-8\">\xD0\xB0</a>");
        // 98 has no character in windows-1251. It becomes U+FFFD, EF BF BD, and the conversion
        // goes on with the next byte instead of failing.
        QTest::newRow("byte the code page lacks")
            << cp1251 << QByteArray("<a>\x98\xE0</a>") << QByteArray("<a>\xEF\xBF\xBD\xD0\xB0</a>");
        // C4 is a capital letter in windows-1251 but a small one in KOI8-R, so this row fails if
        // the setting is ignored.
        QTest::newRow("koi8-r as the legacy code page")
            << QByteArray("KOI8-R") << QByteArray("<a>\xC4\xCF\xCD</a>")
            << QByteArray("<a>\xD0\xB4\xD0\xBE\xD0\xBC</a>");
    }

    void Conversion()
    {
        QFETCH(QByteArray, codepage);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, expected);

        UseLegacyCodepage(codepage);
        TMemoryStream stream;
        stream.Assign(answer);
        // Starting from 0 makes the last check tell something: the conversion itself must leave
        // the position at the end, also when the bytes did not change.
        stream.Seek(0);
        ConvertStreamToUtf8(stream);
        QCOMPARE(stream.Bytes(), expected);
        QCOMPARE(stream.Position(), stream.Size());
    }

    void UnknownCodepage()
    {
        UseLegacyCodepage("x-no-such-codepage");
        TMemoryStream stream;
        stream.Assign("<a>\xC4</a>");
        try {
            ConvertStreamToUtf8(stream);
            QFAIL("an unknown code page was accepted");
        } catch (const ERavelinError &error) {
            QCOMPARE(error.Message(), u"Unknown code page: x-no-such-codepage"_s);
        }
        // The exception comes before the stream is changed.
        QCOMPARE(stream.Bytes(), QByteArray("<a>\xC4</a>"));

        // Only answers that need the code page reach it.
        stream.Assign("<a>Main 1</a>");
        ConvertStreamToUtf8(stream);
        QCOMPARE(stream.Bytes(), QByteArray("<a>Main 1</a>"));
    }

    void DeclaredEncoding_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QByteArray>("encoding");

        QTest::newRow("double quotes")
            << QByteArray("<?xml version=\"1.0\" encoding=\"windows-1251\"?><a/>")
            << QByteArray("windows-1251");
        // The name comes back as written, without quotes and with its case kept.
        QTest::newRow("spaces around =")
            << QByteArray("<?xml version='1.0'\n encoding = 'KOI8-R'?><a/>")
            << QByteArray("KOI8-R");
        QTest::newRow("no encoding") << QByteArray("<?xml version=\"1.0\"?><a/>") << QByteArray();
        QTest::newRow("no declaration") << QByteArray("<a encoding=\"x\"/>") << QByteArray();
        QTest::newRow("not at the start")
            << QByteArray(" <?xml version=\"1.0\" encoding=\"x\"?><a/>") << QByteArray();
        // An answer cut off within the value yields nothing, not the part that arrived.
        QTest::newRow("unterminated value")
            << QByteArray("<?xml version=\"1.0\" encoding=\"x") << QByteArray();
        // "xencoding" contains "encoding=", so a plain search for that text would wrongly find a
        // value here.
        QTest::newRow("pseudo-attribute name ending in encoding")
            << QByteArray("<?xml version=\"1.0\" xencoding=\"x\"?><a/>") << QByteArray();
    }

    void DeclaredEncoding()
    {
        QFETCH(QByteArray, document);
        QFETCH(QByteArray, encoding);
        // The "::" is needed: inside the class the plain name means this test method, which takes
        // no argument.
        QCOMPARE(::DeclaredEncoding(document), encoding);
    }
};

QTEST_GUILESS_MAIN(TConvertStreamToUtf8Test)
#include "test_convert_stream_to_utf8.moc"
