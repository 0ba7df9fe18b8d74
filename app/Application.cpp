/*
 * Turns exceptions that leave event handlers into a modal message box, after which the program
 * goes on. RunHandler and notify both pass their work through CatchError, which reduces an
 * exception to a message, and hand that message to ShowErrorBox. The catch block has ended before
 * the box opens, so the box's nested event loop runs outside the exception handling.
 */
#include "app/Application.h"

#include "common/RavelinError.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>

#include <exception>
#include <optional>

using namespace Qt::StringLiterals;

QString ErrorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

QString ApplicationTitle(const QString &executablePath)
{
    const QString fileName = QFileInfo(executablePath).fileName();
    // Without a dot, indexOf gives -1 and left(-1) keeps the whole name: "RAVELIN" and
    // "RAVELIN.bin" both end up as "Ravelin".
    const QString stem = fileName.left(fileName.indexOf(u'.'));
    if (stem.isEmpty())
        return stem;
    return stem.left(1) + stem.mid(1).toLower();
}

TBusyCursor::TBusyCursor()
{
    // Qt keeps override cursors on a stack, so each nested instance needs its own restore.
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

TBusyCursor::~TBusyCursor()
{
    QApplication::restoreOverrideCursor();
}

namespace {

// Runs the callable; returns the message of the error that left it, if any.
template<class TCallable> std::optional<QString> CatchError(TCallable &&callable)
{
    try {
        callable();
        return std::nullopt;
    } catch (const ERavelinError &error) {
        return error.Message();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return u"Unknown error"_s;
    }
}

} // namespace

TRavelinApplication::TRavelinApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{ }

void TRavelinApplication::RunHandler(const std::function<void()> &handler)
{
    const std::optional<QString> error = CatchError([&] {
        // Unwinding destroys this object before the error is turned into a message, so the box
        // opens without this wait cursor.
        const TBusyCursor busy;
        handler();
    });
    if (error)
        ShowErrorBox(*error);
}

void TRavelinApplication::ShowErrorBox(const QString &message)
{
    // box.exec() runs an event loop in which these widgets may be deleted; the QPointer then reads
    // as null and the restore below is skipped.
    const QPointer<QWidget> activeWindow = QApplication::activeWindow();
    const QPointer<QWidget> focusWidget = QApplication::focusWidget();

    QMessageBox box(QMessageBox::Critical,
        ApplicationTitle(QCoreApplication::applicationFilePath()), ErrorBoxText(message),
        QMessageBox::Ok, activeWindow);
    // Messages may carry text from a service answer: never render it as markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();

    if (activeWindow)
        activeWindow->activateWindow();
    if (focusWidget)
        focusWidget->setFocus(Qt::OtherFocusReason);
}

bool TRavelinApplication::notify(QObject *receiver, QEvent *event)
{
    // Stays false when the handler throws, as the assignment is then not reached.
    bool result = false;
    const std::optional<QString> error
        = CatchError([&] { result = QApplication::notify(receiver, event); });
    if (error)
        ShowErrorBox(*error);
    return result;
}
