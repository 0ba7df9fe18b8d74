/*
 * Pins down a numeric field whose text is free: it reads as a number or as 0, steps by one,
 * refuses some typed characters with a beep, and is not rewritten by Enter, Escape or a change of
 * focus. Reading is tested on a bare field. The tests of keys, mouse and focus build a TFixture,
 * which shows two fields in an active window and puts the cursor at the end of the first one's
 * text. Typed text goes through Type, one key event pair per character.
 */
#include "app/NumericSpinField.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTest>

using namespace Qt::StringLiterals;

class TSpinFieldTest : public QObject
{
    Q_OBJECT

private:
    // Static because the lambda handed to SetBeep captures nothing and has no test object to
    // reach. It outlives a row, so TypingFilter sets it to zero before typing.
    static inline int BeepCount = 0;

    // Types each character as a key press carrying it, as a keyboard layout would.
    static void Type(QWidget *widget, const QString &text)
    {
        // The key code is unknown, which leaves the event's text as the only clue to the
        // character. sendEvent delivers at once, so the field's text can be compared as soon as
        // Type returns.
        for (const QChar character : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
            QKeyEvent release(
                QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(character));
            QApplication::sendEvent(widget, &press);
            QApplication::sendEvent(widget, &release);
        }
    }

    // A shown, active field with the focus, next to a second field to move the focus to.
    struct TFixture
    {
        // Must come before the fields: members are initialised in order, and both fields take the
        // window as parent. It also deletes them, hence the plain pointers.
        QWidget Window;
        TNumericSpinField *Field = new TNumericSpinField(&Window);
        TNumericSpinField *Other = new TNumericSpinField(&Window);

        explicit TFixture(const QString &text)
        {
            // Both fields start in the window's top left corner with the later one on top; left
            // there, Other would catch clicks meant for Field.
            Other->move(0, 40);
            Field->SetText(text);
            Window.show();
            Window.activateWindow();
            // A widget has the focus only in an active window. QVERIFY would merely leave the
            // constructor and let the test run on, so the failure is fatal.
            if (!QTest::qWaitForWindowActive(&Window))
                qFatal("the window did not become active");
            // Focus by Tab makes a spin box select its text, and the first typed character would
            // then replace it. With mouse focus and the cursor at the end, typing 3 after 12 gives
            // 123.
            Field->setFocus(Qt::MouseFocusReason);
            Field->findChild<QLineEdit *>()->end(false);
        }
    };

private slots:
    void ReadingNeverFailsAndKeepsTheText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        QTest::newRow("initial latitude") << u"59.944265"_s << 59.944265;
        QTest::newRow("blanks at both ends") << u"  12.5  "_s << 12.5;
        QTest::newRow("exponent") << u"1e1"_s << 10.0;
        QTest::newRow("negative") << u"-0.5"_s << -0.5;
        QTest::newRow("plus sign") << u"+3"_s << 3.0;
        // A comma set from code is not turned into a point, unlike a typed one, so this reads as 0
        // and not 12.5.
        QTest::newRow("decimal comma") << u"12,5"_s << 0.0;
        QTest::newRow("letters") << u"abc"_s << 0.0;
        QTest::newRow("empty") << QString() << 0.0;
        QTest::newRow("sign alone") << u"-"_s << 0.0;
    }

    void ReadingNeverFailsAndKeepsTheText()
    {
        QFETCH(QString, text);
        TNumericSpinField field;
        field.SetText(text);
        QTEST(field.Value(), "value");
        // Compared after the reading, so it shows that Value() did not tidy the text: the blanks
        // around 12.5 are still there.
        QCOMPARE(field.Text(), text);
    }

    void StepsFromTheValueRead_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("result");
        QTest::newRow("up from the latitude")
            << u"59.944265"_s << int(Qt::Key_Up) << u"60.944265"_s;
        QTest::newRow("down from zero") << u"0"_s << int(Qt::Key_Down) << u"-1.000000"_s;
        // The text reads as 0 and the step starts from that, so abc becomes 1.000000.
        QTest::newRow("up from a text that does not read")
            << u"abc"_s << int(Qt::Key_Up) << u"1.000000"_s;
        QTest::newRow("no upper bound") << u"1000"_s << int(Qt::Key_Up) << u"1001.000000"_s;
        QTest::newRow("no lower bound") << u"-180"_s << int(Qt::Key_Down) << u"-181.000000"_s;
    }

    void StepsFromTheValueRead()
    {
        QFETCH(QString, text);
        QFETCH(int, key);
        TFixture fixture(text);
        QTest::keyClick(fixture.Field, Qt::Key(key));
        QTEST(fixture.Field->Text(), "result");
    }

    void ArrowClickStepsAndTakesTheFocus()
    {
        TFixture fixture(u"59.944265"_s);
        // Takes the focus away first; otherwise the later hasFocus() check would pass without the
        // click doing anything.
        fixture.Other->setFocus(Qt::MouseFocusReason);
        QVERIFY(!fixture.Field->hasFocus());

        QStyleOptionSpinBox option;
        // Where the arrows lie depends on the style, which works it out from the rectangle copied
        // here.
        option.initFrom(fixture.Field);
        option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
        option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
        const QRect up = fixture.Field->style()->subControlRect(
            QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, fixture.Field);
        const QRect down = fixture.Field->style()->subControlRect(
            QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxDown, fixture.Field);

        QTest::mouseClick(fixture.Field, Qt::LeftButton, {}, up.center());
        QCOMPARE(fixture.Field->Text(), u"60.944265"_s);
        QVERIFY(fixture.Field->hasFocus());
        // Two clicks lead from 60.944265 through the starting value to 58.944265.
        QTest::mouseClick(fixture.Field, Qt::LeftButton, {}, down.center());
        QTest::mouseClick(fixture.Field, Qt::LeftButton, {}, down.center());
        QCOMPARE(fixture.Field->Text(), u"58.944265"_s);
    }

    void TypingFilter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("beeps");
        QTest::newRow("digit") << u"12"_s << u"3"_s << u"123"_s << 0;
        // The filter judges characters, not the whole text: signs go in anywhere, even where the
        // result is no number.
        QTest::newRow("signs") << u"1"_s << u"+-"_s << u"1+-"_s << 0;
        QTest::newRow("first point") << u"12"_s << u"."_s << u"12."_s << 0;
        QTest::newRow("second point") << u"1.2"_s << u"."_s << u"1.2"_s << 1;
        // A typed decimal comma goes in as the point, under the point's rule.
        QTest::newRow("comma") << u"12"_s << u","_s << u"12."_s << 0;
        QTest::newRow("comma after a point") << u"1.2"_s << u","_s << u"1.2"_s << 1;
        // The comma has already gone in as the point, so the typed point is the second one and is
        // refused.
        QTest::newRow("point after a comma") << u""_s << u"59,9."_s << u"59.9"_s << 1;
        QTest::newRow("first e") << u"1"_s << u"e"_s << u"1e"_s << 0;
        QTest::newRow("second e") << u"1e"_s << u"e"_s << u"1e"_s << 1;
        QTest::newRow("E after e") << u"1e"_s << u"E"_s << u"1e"_s << 1;
        QTest::newRow("letter") << u"1"_s << u"x"_s << u"1"_s << 1;
        QTest::newRow("blank") << u"1"_s << u" "_s << u"1"_s << 1;
        QTest::newRow("cyrillic") << u"1"_s << u"б"_s << u"1"_s << 1;
        // Typed after 1: the 2, the comma as a point and the 3 give 12.3, then x is refused with
        // the single beep.
        QTest::newRow("refused between accepted") << u"1"_s << u"2,3x"_s << u"12.3"_s << 1;
    }

    void TypingFilter()
    {
        QFETCH(QString, text);
        QFETCH(QString, typed);
        QFETCH(QString, result);
        QFETCH(int, beeps);
        TFixture fixture(text);
        BeepCount = 0;
        const TBeep systemBeep = SetBeep([] { ++BeepCount; });
        Type(fixture.Field, typed);
        // Put back before the comparisons, because a failing QCOMPARE returns at once and would
        // leave the counting function installed for later tests.
        SetBeep(systemBeep);
        QCOMPARE(fixture.Field->Text(), result);
        QCOMPARE(BeepCount, beeps);
    }

    void TypedDecimalCommaReadsAsAPoint()
    {
        TFixture fixture(u""_s);
        Type(fixture.Field, u"59,94"_s);
        QCOMPARE(fixture.Field->Text(), u"59.94"_s);
        QCOMPARE(fixture.Field->Value(), 59.94);
    }

    void ControlCharactersEditAndPasteIsNotFiltered()
    {
        TFixture fixture(u"12"_s);
        // Backspace arrives with a control character as its text; a filter that took it for a
        // typed character would refuse it and erase nothing.
        QTest::keyClick(fixture.Field, Qt::Key_Backspace);
        QCOMPARE(fixture.Field->Text(), u"1"_s);
        // Goes straight into the line edit without key events, so the letters and the comma stay
        // as they are and the text then reads as 0.
        fixture.Field->findChild<QLineEdit *>()->insert(u"a,b"_s); // as a paste does
        QCOMPARE(fixture.Field->Text(), u"1a,b"_s);
        QCOMPARE(fixture.Field->Value(), 0.0);
    }

    void NothingReformatsTheText()
    {
        TFixture fixture(u""_s);
        Type(fixture.Field, u"60"_s);
        // A stock spin box emits this on Return and Enter, and also on losing the focus. The count
        // is checked before the focus moves, so it covers the keys alone.
        QSignalSpy edited(fixture.Field, &QAbstractSpinBox::editingFinished);
        QTest::keyClick(fixture.Field, Qt::Key_Return);
        QTest::keyClick(fixture.Field, Qt::Key_Enter);
        QTest::keyClick(fixture.Field, Qt::Key_Escape);
        // Page Up steps a stock spin box by ten; here 60 must stay.
        QTest::keyClick(fixture.Field, Qt::Key_PageUp);
        QCOMPARE(fixture.Field->Text(), u"60"_s);
        // A stock spin box selects its text on Enter, and the next typed character would then
        // replace the number.
        QVERIFY(!fixture.Field->findChild<QLineEdit *>()->hasSelectedText());
        QCOMPARE(edited.count(), 0);

        // Losing the focus is the other moment when a stock spin box reformats; 60 must not become
        // 60.000000.
        fixture.Other->setFocus(Qt::TabFocusReason);
        QVERIFY(!fixture.Field->hasFocus());
        QCOMPARE(fixture.Field->Text(), u"60"_s);
    }
};

QTEST_MAIN(TSpinFieldTest)
#include "test_spin_field.moc"
