// The window's pure rules: the error box's text and caption, and the scaling of the layout.
#include "app/Application.h"
#include "app/ElidedLabel.h"
#include "app/Scaling.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Checks free functions and TLayoutScale against tables, with no window involved. Each rule has a
// pair of slots: the one ending in _data fills named columns, and Qt Test then runs its partner
// once per row, where QTEST compares the result with the column named last. The slots bear the
// names of the functions they check and would hide them inside the class, hence the leading :: in
// the calls.
class TWindowRulesTest : public QObject
{
    Q_OBJECT

private slots:
    // The rows agree with a comparison of character codes: a last character above the full stop
    // (0x2E) gains one, such as the slash (0x2F), the colon or a letter, while the full stop
    // itself and those below it, such as the hyphen (0x2D), do not. An empty message stays empty.
    void ErrorBoxText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("letter") << u"Bad answer"_s << u"Bad answer."_s;
        QTest::newRow("digit") << u"Line: 3"_s << u"Line: 3."_s;
        QTest::newRow("colon") << u"Reason:"_s << u"Reason:."_s;
        QTest::newRow("question mark") << u"What?"_s << u"What?."_s;
        QTest::newRow("cyrillic letter") << u"Ошибка"_s << u"Ошибка."_s;
        QTest::newRow("full stop") << u"Done."_s << u"Done."_s;
        QTest::newRow("exclamation") << u"Stop!"_s << u"Stop!"_s;
        QTest::newRow("parenthesis") << u"(code 5)"_s << u"(code 5)"_s;
        QTest::newRow("comma") << u"a,"_s << u"a,"_s;
        QTest::newRow("hyphen") << u"a-"_s << u"a-"_s;
        QTest::newRow("blank") << u"a "_s << u"a "_s;
        QTest::newRow("slash, the code after the full stop") << u"a/"_s << u"a/."_s;
        QTest::newRow("empty") << QString() << QString();
    }

    void ErrorBoxText()
    {
        QFETCH(QString, message);
        QTEST(::ErrorBoxText(message), "text");
    }

    // The title runs from the last slash to the first dot after it, keeps its first character and
    // lowers the rest: ViewerApp.Beta.exe gives Viewerapp. A name that starts with a dot leaves
    // nothing.
    void ApplicationTitle_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << u"/usr/bin/ravelin"_s << u"ravelin"_s;
        QTest::newRow("mixed case and dots") << u"/opt/ViewerApp.Beta.exe"_s << u"Viewerapp"_s;
        QTest::newRow("first letter kept lower") << u"viewer"_s << u"viewer"_s;
        QTest::newRow("all capitals") << u"/x/RAVELIN"_s << u"Ravelin"_s;
        QTest::newRow("cyrillic") << u"/x/КАРТА.bin"_s << u"Карта"_s;
        QTest::newRow("directory with a dot") << u"/home/a.b/Tool"_s << u"Tool"_s;
        QTest::newRow("leading dot") << u"/x/.hidden"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void ApplicationTitle()
    {
        QFETCH(QString, path);
        QTEST(::ApplicationTitle(path), "title");
    }

    // The font is 13 pixels high at 120 ppi and follows the resolution, rounded to the nearest: 13
    // * 96 / 120 = 10.4 gives 10.
    void ScaledFontPixelHeight_data()
    {
        QTest::addColumn<double>("pixelsPerInch");
        QTest::addColumn<int>("height");
        QTest::newRow("layout resolution") << 120.0 << 13;
        QTest::newRow("96 ppi") << 96.0 << 10; // 10.4
        QTest::newRow("144 ppi") << 144.0 << 16; // 15.6
        QTest::newRow("192 ppi") << 192.0 << 21; // 20.8
        QTest::newRow("72 ppi") << 72.0 << 8; // 7.8
        // 13 / 120 would round to 0, so the height is held at 1 or more.
        QTest::newRow("tiny resolution keeps a pixel") << 1.0 << 1;
    }

    void ScaledFontPixelHeight()
    {
        QFETCH(double, pixelsPerInch);
        QTEST(::ScaledFontPixelHeight(LayoutFontPixelHeight, pixelsPerInch), "height");
    }

    // Lengths belong to a layout whose line is 16 pixels high: 185 at a 13-pixel line is 185 * 13
    // / 16 = 150.3125, so 150.
    void ScaleLength_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("lineHeight");
        QTest::addColumn<int>("scaled");
        QTest::newRow("layout line height") << 185 << 16 << 185;
        QTest::newRow("13-pixel line") << 185 << 13 << 150; // 150.3125
        QTest::newRow("rounds half up") << 8 << 13 << 7; // 6.5
        QTest::newRow("rounds to the nearest") << 11 << 13 << 9; // 8.9375
        QTest::newRow("larger line") << 833 << 20 << 1041; // 1041.25
        QTest::newRow("zero") << 0 << 13 << 0;
    }

    void ScaleLength()
    {
        QFETCH(int, length);
        QFETCH(int, lineHeight);
        QTEST(::ScaleLength(length, lineHeight), "scaled");
    }

    // A text may have one character more than there are pixels; a longer one is cut to that many
    // and gains the ellipsis.
    void VisiblePart_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<QString>("part");
        QTest::newRow("short text whole") << u"Москва"_s << 100 << u"Москва"_s;
        QTest::newRow("as many characters as pixels and one") << u"abcdef"_s << 5 << u"abcdef"_s;
        QTest::newRow("longer text cut, with an ellipsis") << u"abcdefg"_s << 5 << u"abcdef…"_s;
        // Zero counts as one pixel, which leaves two characters.
        QTest::newRow("no pixels still shows a character") << u"abc"_s << 0 << u"ab…"_s;
        // A pair of surrogates is never split.
        QTest::newRow("cut before a surrogate pair") << u"ab\U0001F600cd"_s << 1 << u"ab…"_s;
        QTest::newRow("empty") << QString() << 10 << QString();
    }

    void VisiblePart()
    {
        QFETCH(QString, text);
        QFETCH(int, pixels);
        QTEST(::VisiblePart(text, pixels), "part");
    }

    // Scaled in device pixels first, then divided by the ratio once: at 1.25 the 120-ppi
    // layout of a 16-pixel line keeps its device pixels.
    void LayoutScaleRect_data()
    {
        QTest::addColumn<int>("lineHeight");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QRect>("scaled");
        QTest::newRow("layout itself") << 16 << 1.0 << QRect(72, 8, 97, 24);
        QTest::newRow("larger line") << 20 << 1.0 << QRect(90, 10, 121, 30);
        // The device lengths stay 72, 8, 97 and 24; divided by 1.25 they are 57.6, 6.4, 77.6 and
        // 19.2, each then rounded.
        QTest::newRow("layout line at ratio 1.25") << 16 << 1.25 << QRect(58, 6, 78, 19);
        // The width goes 97 * 20 / 16 = 121.25, rounded to 121, then 121 / 2 = 60.5, rounded up to
        // 61.
        QTest::newRow("larger line at ratio 2") << 20 << 2.0 << QRect(45, 5, 61, 15);
    }

    void LayoutScaleRect()
    {
        QFETCH(int, lineHeight);
        QFETCH(double, ratio);
        const TLayoutScale layout { lineHeight, ratio };
        QTEST(layout.Rect(QRect(72, 8, 97, 24)), "scaled");
    }
};

// Creates a QCoreApplication only, enough for these rules; a test that builds a widget would need
// QTEST_MAIN.
QTEST_GUILESS_MAIN(TWindowRulesTest)
#include "test_window_rules.moc"
