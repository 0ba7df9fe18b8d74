#pragma once

#include <QString>
#include <QStringList>
#include <QtMessageHandler>

// Records every message logged while it lives, as "category: text", and passes each on
// to the handler that was in place before, so that the test's output still shows it.
class TLogCapture
{
public:
    TLogCapture();
    ~TLogCapture();
    TLogCapture(const TLogCapture &) = delete;
    TLogCapture &operator=(const TLogCapture &) = delete;

    const QStringList &Lines() const { return FLines; }
    // The lines of one category, without the category.
    QStringList Lines(const char *category) const;

private:
    static void Handle(QtMsgType type, const QMessageLogContext &context, const QString &text);

    QStringList FLines;
    QtMessageHandler FPrevious = nullptr;
};
