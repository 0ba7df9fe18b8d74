// The application object: handlers run under the busy cursor, and every error that
// leaves one, or leaves an event handler on its own, ends in the error box.
#include "app/Application.h"
#include "common/RavelinError.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// Closes the next error box once it is up and keeps what it showed.
class TBoxCloser
{
public:
    // An error box blocks its caller in an event loop of its own. The zero-interval timer fires
    // inside that loop, so the box can be closed from there; the closer must therefore exist
    // before the code that shows the box.
    TBoxCloser()
    {
        FTimer.setInterval(0);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            // Null while no modal widget is up or when it is not a message box; the timer then
            // just tries again.
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Taken before the click, which ends the box.
            Texts << box->text();
            box->button(QMessageBox::Ok)->click();
        });
        FTimer.start();
    }
    QStringList Texts;

private:
    QTimer FTimer;
};

// An object whose event handler fails, as a handler not run through RunHandler would.
class TFailingReceiver : public QObject
{
public:
    bool event(QEvent *event) override
    {
        // Only the User event fails, so other events sent to the object are handled as usual.
        if (event->type() == QEvent::User)
            throw ERavelinError(u"Failed in an event"_s);
        return QObject::event(event);
    }
};

} // namespace

class TApplicationTest : public QObject
{
    Q_OBJECT

private slots:
    // "kind" chooses what the handler throws and "text" is what the box must show: "Bad answer" is
    // thrown without a full stop and expected with one.
    void HandlerErrorsReachTheBox_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("program error") << 0 << u"Bad answer."_s;
        QTest::newRow("standard exception") << 1 << u"out of range."_s;
        QTest::newRow("anything else") << 2 << u"Unknown error."_s;
    }

    void HandlerErrorsReachTheBox()
    {
        QFETCH(int, kind);
        TBoxCloser boxes;
        bool busyInside = false;
        TRavelinApplication::RunHandler([&] {
            // The cursor is looked at inside the handler, as it must be gone again afterwards; the
            // pointer is null when no override is set.
            busyInside = QApplication::overrideCursor()
                && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            // No case needs a break, since each one throws.
            switch (kind) {
            case 0:
                throw ERavelinError(u"Bad answer"_s);
            case 1:
                throw std::out_of_range("out of range");
            default:
                throw 42;
            }
        });
        QVERIFY(busyInside);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        // Exactly one box: an error reported twice would fail here.
        QCOMPARE(boxes.Texts.size(), 1);
        QTEST(boxes.Texts.front(), "text");
    }

    void HandlerWithoutErrorShowsNoBox()
    {
        TBoxCloser boxes;
        bool ran = false;
        TRavelinApplication::RunHandler([&] { ran = true; });
        QVERIFY(ran);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QVERIFY(boxes.Texts.isEmpty());
    }

    void BoxIsPlainAndModal()
    {
        // These start with values other than the expected ones, so the test fails if the timer
        // never met a box.
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString caption;
        Qt::TextFormat format = Qt::AutoText;
        Qt::WindowModality modality = Qt::NonModal;
        QList<QAbstractButton *> buttons;
        QTimer timer;
        timer.setInterval(0);
        connect(&timer, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Copied while the box is up. Afterwards only the number of buttons is used, not the
            // pointers, which may no longer be valid.
            icon = box->icon();
            caption = box->windowTitle();
            format = box->textFormat();
            modality = box->windowModality();
            buttons = box->buttons();
            box->button(QMessageBox::Ok)->click();
        });
        timer.start();
        TRavelinApplication::ShowErrorBox(u"x"_s);
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(caption, u"test_application"_s);
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(modality, Qt::ApplicationModal);
        QCOMPARE(buttons.size(), 1);
    }

    void FocusComesBackAfterTheBox()
    {
        QWidget window;
        auto *first = new QLineEdit(&window);
        auto *second = new QLineEdit(&window);
        second->move(0, 30);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The second field gets the focus, not the first, so that merely focusing the window's
        // first field would not pass.
        second->setFocus(Qt::OtherFocusReason);
        TBoxCloser boxes;
        TRavelinApplication::RunHandler([] { throw ERavelinError(u"x"_s); });
        QCOMPARE(boxes.Texts.size(), 1);
        // Retried, because the window system may activate the window only some time after the box
        // has closed.
        QTRY_COMPARE(QApplication::activeWindow(), &window);
        QVERIFY(second->hasFocus());
        QVERIFY(!first->hasFocus());
    }

    void ErrorsLeavingAnEventHandlerAreCaughtToo()
    {
        TBoxCloser boxes;
        TFailingReceiver receiver;
        // Posted, not sent: the event is delivered from the event loop that QTRY_COMPARE runs, so
        // the exception leaves the handler with no RunHandler around it. The queue takes ownership
        // of the event.
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        QTRY_COMPARE(boxes.Texts, QStringList({ u"Failed in an event."_s }));
        // The loop goes on.
        bool later = false;
        QTimer::singleShot(0, [&] { later = true; });
        QTRY_VERIFY(later);
    }
};

// Written out because the tests need TRavelinApplication itself as the application object, which
// Qt's ready-made test mains would not create.
int main(int argc, char **argv)
{
    TRavelinApplication application(argc, argv);
    TApplicationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_application.moc"
