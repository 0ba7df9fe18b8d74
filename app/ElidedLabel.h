#pragma once

#include <QLabel>
#include <QString>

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
