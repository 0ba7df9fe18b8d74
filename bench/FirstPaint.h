#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

// Ends the event loop once the watched widget has painted for the first time, that is
// when the window is on screen with its content.
class TQuitAfterFirstPaint : public QObject
{
public:
    explicit TQuitAfterFirstPaint(QObject *widget) { widget->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !FPainted) {
            FPainted = true;
            // After this paint has reached the screen.
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool FPainted = false;
};
