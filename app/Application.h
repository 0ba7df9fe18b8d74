#pragma once

#include <QApplication>
#include <QString>

#include <functional>

// The error box's text: the message, with a "." added when the message is not empty and
// its last character's code is above that of ".".
QString ErrorBoxText(const QString &message);

// The program's title from the path of its executable: the file name cut before its
// first ".", the first character as it is and the rest in lower case.
QString ApplicationTitle(const QString &executablePath);

// Shows the busy mouse pointer for as long as it lives.
class TBusyCursor
{
public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor &) = delete;
    TBusyCursor &operator=(const TBusyCursor &) = delete;
};

// The application object: the one place where errors that end a handler are caught and
// shown in the error box, after which the program goes on.
class TRavelinApplication : public QApplication
{
    Q_OBJECT

public:
    TRavelinApplication(int &argc, char **argv);

    // Runs an event handler under the busy cursor; an error that leaves it is shown in
    // the error box. Works under any QApplication.
    static void RunHandler(const std::function<void()> &handler);

    // The modal error box: stop icon, one OK button, the program's title as caption.
    // The window that was active and the focus are restored when it closes.
    static void ShowErrorBox(const QString &message);

    // The last net for an error thrown by an event handler that was not run through
    // RunHandler: it is shown like any other instead of unwinding through the event loop.
    bool notify(QObject *receiver, QEvent *event) override;
};
