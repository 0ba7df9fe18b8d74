#pragma once

#include <QAbstractSpinBox>

// What a numeric field calls to beep at a refused character: the system's default beep
// (QApplication::beep) until replaced. Returns the one it replaces, so that a test can
// count the calls and put the beep back.
using TBeep = void (*)();
TBeep SetBeep(TBeep beep);

// A text field for a coordinate with up and down arrows. The field holds text; its value
// is read from the text whenever it is needed, and the field never re-formats the text
// on its own: not on Enter, not when it loses the focus.
class TNumericSpinField : public QAbstractSpinBox
{
    Q_OBJECT
    // What assistive technology reads of a spin box: the value and its (absent) bounds.
    Q_PROPERTY(double value READ Value)
    Q_PROPERTY(double minimum READ Minimum CONSTANT)
    Q_PROPERTY(double maximum READ Maximum CONSTANT)
    Q_PROPERTY(double stepSize READ StepSize CONSTANT)

public:
    explicit TNumericSpinField(QWidget *parent = nullptr);

    // The text read as a number (ReadNumber); a text that is not one reads as 0. Never
    // fails and leaves the text as it is.
    double Value() const;
    static double Minimum();
    static double Maximum();
    static double StepSize() { return 1.0; }

    QString Text() const;
    void SetText(const QString &text);

    // The width at which the field shows the text whole, with its frame and arrows.
    int WidthToShow(const QString &text) const;

    // One step is 1, from the value read; the result is written with six decimals.
    // There are no bounds.
    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;
    // Up and Down step; Enter, Escape and the page keys do nothing. A typed character
    // other than a digit, "+", "-", a "." while there is none, an "e" or "E" while there
    // is neither, or a control character is dropped with a beep. A typed "," is taken as
    // a typed ".", the decimal comma of a Russian keyboard. Pasted text is kept.
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
};
