#pragma once

#include "net/Download.h"

#include <QObject>
#include <QString>

class QStatusBar;

// The reason of a failed download as the status bar says it, in Russian, with the
// service's host and port where the address names one.
QString DownloadFailureMessage(const TDownloadReport &report);

// What the window says while a request runs and when something fails: temporary
// messages over the status bar's own text, which stays as it is and shows again when a
// message clears (at the next action, or some seconds after a failure). Every failure
// goes to the log (category ravelin.window) in the same words.
class TStatusMessages : public QObject
{
    Q_OBJECT

public:
    // How long a failure stays on the status bar.
    static constexpr int FailureTimeout = 10'000;

    explicit TStatusMessages(QStatusBar *bar);

    // A user action starts: an earlier action's message goes.
    void NewAction();
    // Shows what is being fetched, until the fetch ends.
    void Fetching(const QString &what);
    // The fetch's download has ended; false when it failed, whose reason is then shown.
    // After a fetch that went through, a failure earlier in the action shows again.
    bool Fetched();
    // The fetch ended with an error on its way to the error box: where the service's
    // answer was a short text, or the body broke off, that is shown.
    void FetchStopped();
    // A failure of the action's own, such as a search that finds nothing.
    void Failed(const QString &message);

    // The failure that is on show, or was last shown, in this action; empty when none.
    QString ActionFailure() const { return FActionFailure; }
    // Whether a download of this action found no service at its address.
    bool ServiceUnreachable() const { return FServiceUnreachable; }
    // For the start-up Refresh, which runs before there is a window to see: its failure
    // shows again, in full, when the window is first shown, and where no service
    // answered, the log says how to start one.
    void AfterStartUp(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ShowFailure(const QString &message);

    QStatusBar *FBar;
    QString FActionFailure;
    bool FServiceUnreachable = false;
    QWidget *FRepeatOn = nullptr;
};

// One fetch's message from start to end: Fetching when made; FetchStopped when it goes
// without End, as when the answer does not decode.
class TFetchMessage
{
public:
    TFetchMessage(TStatusMessages &messages, const QString &what);
    ~TFetchMessage();
    TFetchMessage(const TFetchMessage &) = delete;
    TFetchMessage &operator=(const TFetchMessage &) = delete;

    // See TStatusMessages::Fetched.
    bool End();

private:
    TStatusMessages &FMessages;
    bool FEnded = false;
};
