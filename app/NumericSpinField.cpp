/*
 * A spin box whose only state is its text: reading parses the text, and stepping writes a newly
 * formatted number back. keyPressEvent filters typed characters before the base class sees them,
 * while text that is pasted or given to SetText is not filtered. Refusals sound through a function
 * pointer that SetBeep can replace.
 */
#include "app/NumericSpinField.h"

#include "common/Numbers.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <limits>

TNumericSpinField::TNumericSpinField(QWidget *parent)
    : QAbstractSpinBox(parent)
{
    // Clicking an arrow moves the focus into the field.
    setFocusPolicy(Qt::StrongFocus);
    // Runs for typed, stepped and set text alike, and reports the parsed value, so unreadable text
    // is announced as 0.
    connect(lineEdit(), &QLineEdit::textChanged, this, [this] {
        if (QAccessible::isActive()) {
            QAccessibleValueChangeEvent event(this, Value());
            QAccessible::updateAccessibility(&event);
        }
    });
}

double TNumericSpinField::Value() const
{
    return ReadNumber(lineEdit()->text()).value_or(0.0);
}

double TNumericSpinField::Minimum()
{
    // lowest() is the most negative double; min() would be the smallest positive one.
    return std::numeric_limits<double>::lowest();
}

double TNumericSpinField::Maximum()
{
    return std::numeric_limits<double>::max();
}

QString TNumericSpinField::Text() const
{
    return lineEdit()->text();
}

void TNumericSpinField::SetText(const QString &text)
{
    lineEdit()->setText(text);
}

int TNumericSpinField::WidthToShow(const QString &text) const
{
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    const QRect editField
        = style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxEditField, this);
    // A line edit keeps a margin of 2 pixels at each side and a pixel for the cursor.
    constexpr int lineEditMargins = 2 * 2 + 1;
    const QMargins textMargins = lineEdit()->textMargins();
    // The last two terms are what frame and arrows take at the present size. With a text of 60, no
    // text margins, and an edit part of 76 in a field of 100, the result is 60 + 5 + 24 = 89.
    return fontMetrics().horizontalAdvance(text) + textMargins.left() + textMargins.right()
        + lineEditMargins + width() - editField.width();
}

void TNumericSpinField::stepBy(int steps)
{
    // 59.5 stepped by -1 becomes 58.500000; unreadable text steps from 0.
    SetText(FormatDegrees(Value() + steps));
}

namespace {

TBeep Beep = &QApplication::beep;

} // namespace

TBeep SetBeep(TBeep beep)
{
    const TBeep replaced = Beep;
    Beep = beep;
    return replaced;
}

namespace {

bool AcceptsTypedCharacter(QChar character, const QString &currentText)
{
    const char16_t code = character.unicode();
    // Backspace, Delete and shortcuts such as Ctrl+V can arrive with control characters as their
    // text and must get through to the base class.
    if (code < u' ' || code == 0x7F)
        return true;
    if ((code >= u'0' && code <= u'9') || code == u'+' || code == u'-')
        return true;
    if (code == u'.')
        return !currentText.contains(u'.');
    if (code == u'e' || code == u'E')
        return !currentText.contains(u'e') && !currentText.contains(u'E');
    return false;
}

} // namespace

QAbstractSpinBox::StepEnabled TNumericSpinField::stepEnabled() const
{
    // With no bounds to reach, both arrows stay enabled whatever the text is.
    return StepUpEnabled | StepDownEnabled;
}

void TNumericSpinField::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        stepBy(event->key() == Qt::Key_Up ? 1 : -1);
        event->accept();
        return;
    case Qt::Key_Enter:
    case Qt::Key_Return:
    case Qt::Key_Escape:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // The spin box would interpret, select or step here; the field does nothing.
        event->accept();
        return;
    default:
        break;
    }
    QString typed = event->text();
    const QString current = Text();
    typed.replace(u',', u'.');
    // One refused character drops the whole event. Keys without text, such as Left and Right, skip
    // the loop and go on to the base class.
    for (const QChar character : typed) {
        if (!AcceptsTypedCharacter(character, current)) {
            Beep();
            event->accept();
            return;
        }
    }
    if (typed == event->text()) {
        QAbstractSpinBox::keyPressEvent(event);
        return;
    }
    // The text of an event can't be changed in place, so a comma is passed on as a new event. Its
    // accepted state is copied back, because Qt looks at the original to decide whether the key
    // goes on to the parent.
    QKeyEvent period(event->type(), event->key() == Qt::Key_Comma ? Qt::Key_Period : event->key(),
        event->modifiers(), typed, event->isAutoRepeat(), static_cast<quint16>(event->count()));
    QAbstractSpinBox::keyPressEvent(&period);
    event->setAccepted(period.isAccepted());
}

void TNumericSpinField::wheelEvent(QWheelEvent *event)
{
    // The value changes only through the arrows and the Up and Down keys.
    event->ignore();
}
