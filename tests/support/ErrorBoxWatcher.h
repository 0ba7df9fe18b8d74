#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <vector>

// Watches for error boxes through the event loop (the box runs its own), records each
// and closes it with its OK button. For window tests; header only, as the support
// library does not link Qt Widgets.
class TErrorBoxWatcher
{
public:
    struct TSeenBox
    {
        QString Caption;
        QString Text;
        QMessageBox::Icon Icon = QMessageBox::NoIcon;
        qsizetype ButtonCount = 0;
        bool ApplicationModal = false;
        bool WindowVisible = false; // whether any program window was on screen then
    };

    TErrorBoxWatcher()
    {
        FTimer.setInterval(0);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Inspect(); });
        FTimer.start();
    }

    const std::vector<TSeenBox> &Seen() const { return FSeen; }

private:
    void Inspect()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        TSeenBox seen;
        seen.Caption = box->windowTitle();
        seen.Text = box->text();
        seen.Icon = box->icon();
        seen.ButtonCount = box->buttons().size();
        seen.ApplicationModal = box->windowModality() == Qt::ApplicationModal;
        for (QWidget *widget : QApplication::topLevelWidgets())
            seen.WindowVisible = seen.WindowVisible || (widget != box && widget->isVisible());
        FSeen.push_back(seen);
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
    }

    QTimer FTimer;
    std::vector<TSeenBox> FSeen;
};
