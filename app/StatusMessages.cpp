/*
 * Keeps one failure text per user action and shows it on the status bar over the progress texts of
 * that action's fetches. NewAction resets the state; a fetch then goes through Fetching and ends
 * in Fetched or FetchStopped, a pairing that TFetchMessage ties to a scope. Both endings take the
 * outcome from LastDownloadReport, and new failures pass through ShowFailure, which records, shows
 * and logs them.
 */
#include "app/StatusMessages.h"

#include "net/ServiceSettings.h"

#include <QEvent>
#include <QLoggingCategory>
#include <QStatusBar>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(WindowLog, "ravelin.window")

QString WithHost(const QString &text, const QString &host)
{
    // With host "localhost:8080" the text gains " (localhost:8080)"; an empty host adds no
    // brackets.
    return host.isEmpty() ? text : text + u" ("_s + host + u')';
}

} // namespace

QString DownloadFailureMessage(const TDownloadReport &report)
{
    const QString &host = report.Host;
    switch (report.Failure) {
    case TDownloadFailure::Refused:
        return WithHost(u"Сервис недоступен: соединение отклонено"_s, host);
    case TDownloadFailure::NotResolved:
        return WithHost(u"Сервис недоступен: адрес не найден"_s, host);
    case TDownloadFailure::TimedOut:
        return WithHost(u"Превышено время ожидания"_s, host);
    case TDownloadFailure::Broken:
        return WithHost(u"Сервис недоступен: соединение прервано"_s, host);
    case TDownloadFailure::Secure:
        return WithHost(u"Сервис недоступен: ошибка защищённого соединения"_s, host);
    case TDownloadFailure::TooManyRedirects:
        return WithHost(u"Сервис недоступен: слишком много перенаправлений"_s, host);
    case TDownloadFailure::BadAddress:
        return WithHost(u"Неверный адрес сервиса"_s, host);
    case TDownloadFailure::TooLong:
        return u"Запрос слишком длинный"_s;
    case TDownloadFailure::Abandoned:
        // The empty text makes ShowFailure clear the bar without recording or logging a failure.
        return QString();
    case TDownloadFailure::None:
    case TDownloadFailure::Other:
        break;
    }
    return WithHost(u"Сервис недоступен"_s, host);
}

TStatusMessages::TStatusMessages(QStatusBar *bar)
    : QObject(bar)
    , FBar(bar)
{ }

void TStatusMessages::NewAction()
{
    FActionFailure.clear();
    FServiceUnreachable = false;
    FBar->clearMessage();
}

void TStatusMessages::Fetching(const QString &what)
{
    FBar->showMessage(what);
}

bool TStatusMessages::Fetched()
{
    const TDownloadReport &report = LastDownloadReport();
    if (!report.Opened) {
        const TDownloadFailure failure = report.Failure;
        // Once set, this holds until NewAction, even if a later fetch succeeds. The three excluded
        // failures do not show that the service is down.
        FServiceUnreachable = FServiceUnreachable
            || (failure != TDownloadFailure::BadAddress && failure != TDownloadFailure::TooLong
                && failure != TDownloadFailure::Abandoned);
        ShowFailure(DownloadFailureMessage(report));
        return false;
    }
    // If the first fetch timed out and the second succeeds, the timeout text returns for another
    // 10 seconds, without a second log entry.
    if (FActionFailure.isEmpty())
        FBar->clearMessage();
    else
        FBar->showMessage(FActionFailure, FailureTimeout);
    return true;
}

void TStatusMessages::FetchStopped()
{
    const TDownloadReport &report = LastDownloadReport();
    // The service's own words come first. An answer that arrived whole but did not decode has no
    // failure to name, so only the progress text goes.
    if (!report.ServiceText.isEmpty())
        ShowFailure(report.ServiceText);
    else if (report.Opened && report.Failure != TDownloadFailure::None)
        ShowFailure(DownloadFailureMessage(report));
    else
        FBar->clearMessage();
}

void TStatusMessages::Failed(const QString &message)
{
    ShowFailure(message);
}

void TStatusMessages::ShowFailure(const QString &message)
{
    // FActionFailure stays, so an earlier failure can still return after the next good fetch.
    if (message.isEmpty()) {
        FBar->clearMessage();
        return;
    }
    FActionFailure = message;
    FBar->showMessage(message, FailureTimeout);
    qCWarning(WindowLog).noquote() << message;
}

void TStatusMessages::AfterStartUp(QWidget *window)
{
    if (FServiceUnreachable) {
        qCWarning(WindowLog).noquote()
            << u"Сервис карт не отвечает по адресу %1. Запустите его командой scripts/run.sh "
               "(README, «Two commands») или назовите другой адрес в RAVELIN_SERVICE_URL"_s.arg(
                   ServiceSettings().ServiceUrl);
    }
    if (FActionFailure.isEmpty())
        return;
    FRepeatOn = window;
    window->installEventFilter(this);
}

bool TStatusMessages::eventFilter(QObject *watched, QEvent *event)
{
    // Works once, on the first Show. The text is checked again because NewAction may have cleared
    // it since AfterStartUp.
    if (watched == FRepeatOn && event->type() == QEvent::Show) {
        FRepeatOn->removeEventFilter(this);
        FRepeatOn = nullptr;
        if (!FActionFailure.isEmpty())
            FBar->showMessage(FActionFailure, FailureTimeout);
    }
    return QObject::eventFilter(watched, event);
}

TFetchMessage::TFetchMessage(TStatusMessages &messages, const QString &what)
    : FMessages(messages)
{
    FMessages.Fetching(what);
}

TFetchMessage::~TFetchMessage()
{
    if (!FEnded)
        FMessages.FetchStopped();
}

bool TFetchMessage::End()
{
    // Set before Fetched, so that the destructor cannot call FetchStopped and wipe the failure
    // just shown.
    FEnded = true;
    return FMessages.Fetched();
}
