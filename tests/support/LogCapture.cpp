#include "tests/support/LogCapture.h"

#include <QMutex>

#include <cstdio>

namespace {

// The capture in force: one at a time, and messages may come from any thread.
QMutex CaptureMutex;
TLogCapture *Current = nullptr;

} // namespace

TLogCapture::TLogCapture()
{
    const QMutexLocker lock(&CaptureMutex);
    Current = this;
    FPrevious = qInstallMessageHandler(&TLogCapture::Handle);
}

TLogCapture::~TLogCapture()
{
    qInstallMessageHandler(FPrevious);
    const QMutexLocker lock(&CaptureMutex);
    Current = nullptr;
}

QStringList TLogCapture::Lines(const char *category) const
{
    const QString prefix = QString::fromUtf8(category) + u": ";
    QStringList lines;
    for (const QString &line : FLines) {
        if (line.startsWith(prefix))
            lines << line.mid(prefix.size());
    }
    return lines;
}

void TLogCapture::Handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    QtMessageHandler previous = nullptr;
    {
        const QMutexLocker lock(&CaptureMutex);
        if (!Current)
            return;
        Current->FLines << QString::fromUtf8(context.category ? context.category : "default")
                + u": " + text;
        previous = Current->FPrevious;
    }
    if (previous)
        previous(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}
