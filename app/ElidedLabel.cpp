/*
 * Shortens a long text by character count before its pixels are measured, then elides it to the
 * label's width. FText keeps the whole text, and SetText and resizeEvent both rebuild the shown
 * one from it, so widening the label brings back what was cut.
 */
#include "app/ElidedLabel.h"

#include <QFontMetrics>

#include <algorithm>

using namespace Qt::StringLiterals;

QString VisiblePart(const QString &text, int pixels)
{
    // For 100 pixels, a text of 101 characters passes whole; a longer one becomes its first 101
    // and "…".
    const qsizetype room = std::max(pixels, 1) + 1;
    if (text.size() <= room)
        return text;
    QString shown = text.left(room);
    // The cut may split a surrogate pair; the lone first half is dropped.
    if (shown.back().isHighSurrogate())
        shown.chop(1);
    return shown + u'…';
}

TElidedLabel::TElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Ignored keeps a long text from forcing the window wider.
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
    const int room = std::max(width(), 1);
    QString shown = VisiblePart(FText, room);
    for (QChar &character : shown) {
        if (character.unicode() < u' ' || character == QChar::LineSeparator
            || character == QChar::ParagraphSeparator)
            character = u' ';
    }
    setText(fontMetrics().elidedText(shown, Qt::ElideRight, room));
}
