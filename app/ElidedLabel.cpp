#include "app/ElidedLabel.h"

#include <QFontMetrics>

#include <algorithm>

using namespace Qt::StringLiterals;

TElidedLabel::TElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QString TElidedLabel::Text() const
{
    return FText;
}

void TElidedLabel::SetText(const QString &text)
{
    FText = text;
    ShowFitting();
}

void TElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    ShowFitting();
}

void TElidedLabel::ShowFitting()
{
    // Laying out a text of megabytes would hold the window for seconds: no more characters
    // than the label has pixels can show, so only those are measured.
    const int room = std::max(width(), 1);
    QString shown = FText.left(room + 1);
    if (!shown.isEmpty() && shown.back().isHighSurrogate())
        shown.chop(1);
    for (QChar &character : shown) {
        if (character.unicode() < u' ' || character == QChar::LineSeparator
            || character == QChar::ParagraphSeparator)
            character = u' ';
    }
    if (shown.size() < FText.size())
        shown += u'…';
    setText(fontMetrics().elidedText(shown, Qt::ElideRight, room));
}
