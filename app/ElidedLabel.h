#pragma once

#include <QLabel>
#include <QString>

// The start of the text that is all a line of that many pixels can show, with "…" after
// it where the text goes on. Laying out a text of megabytes holds the window for seconds,
// and no character that shows is narrower than a pixel.
QString VisiblePart(const QString &text, int pixels);

// A label of one line, however long its text: what does not fit its width ends in "…", and
// line breaks show as blanks. Text() gives the whole text back.
class TElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit TElidedLabel(QWidget *parent = nullptr);

    QString Text() const;
    void SetText(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void ShowFitting();

    QString FText;
};
