// What the window says and does while requests run and when they fail: it paints and
// takes no input during a wait, shows what it fetches, and says why a fetch failed,
// over the status bar's own text. Runs offscreen against the loopback server.
#include "app/ElidedLabel.h"
#include "app/Main.h"
#include "app/StatusMessages.h"
#include "tests/support/ErrorBoxWatcher.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RefusingPort.h"
#include "tests/support/WindowTests.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <qpa/qwindowsysteminterface.h>

#include <memory>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(TDownloadFailure)

namespace {

// Counts the paint events and the mouse and key input that reach a window's controls.
class TEventCounter : public QObject
{
public:
    explicit TEventCounter(QWidget *window)
        : FWindow(window)
    {
        QApplication::instance()->installEventFilter(this);
    }

    int Paints() const { return FPaints; }
    int Inputs() const { return FInputs; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || widget->window() != FWindow)
            return false;
        switch (event->type()) {
        case QEvent::Paint:
            ++FPaints;
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
            ++FInputs;
            break;
        default:
            break;
        }
        return false;
    }

private:
    QWidget *FWindow;
    int FPaints = 0;
    int FInputs = 0;
};

QString Host(const TTestServer &server)
{
    return u"127.0.0.1:"_s + QString::number(server.Port());
}

// The status bar's own text, the label beneath the temporary messages.
TElidedLabel *OwnText(const TfmMain &window)
{
    return window.StatusBar->findChild<TElidedLabel *>();
}

} // namespace

class TWindowFeedbackTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TTestServer> FServer;

private slots:
    void init() { FServer = StartTestService(); }

    void cleanup() { FServer.reset(); }

    // A click and F5 that arrive while the map request stalls are held back: neither
    // reaches the window, so no second Refresh starts inside the first. The window paints
    // meanwhile, under the busy cursor and the message of what it fetches; the held input
    // runs once the handler is over.
    void StalledRequestPaintsAndTakesNoInput()
    {
        TfmMain window;
        ShowAndActivate(window);
        int clicks = 0;
        connect(window.btRefersh, &QPushButton::clicked, this, [&] { ++clicks; });
        const TEventCounter events(&window);
        TTestReply stall;
        stall.StallBeforeHead = true;
        FServer->SetReply("/staticmap", stall);

        enum { AwaitRequest, AwaitPaint, Done } step = AwaitRequest;
        int paintsBefore = 0;
        int inputsBefore = 0;
        int ticksAfterThePaint = 0;
        int inputsDuringTheWait = -1;
        bool busyCursor = false;
        QString message;
        QTimer timer;
        timer.setInterval(0);
        connect(&timer, &QTimer::timeout, this, [&] {
            if (step == AwaitRequest && FServer->Requests().size() == 3) {
                const QCursor *cursor = QApplication::overrideCursor();
                busyCursor = cursor && cursor->shape() == Qt::WaitCursor;
                QWindow *handle = window.windowHandle();
                const QPointF button
                    = window.btRefersh->mapTo(&window, window.btRefersh->rect().center());
                const QPointF global = window.mapToGlobal(button);
                QWindowSystemInterface::handleMouseEvent<
                    QWindowSystemInterface::AsynchronousDelivery>(handle, button, global,
                    Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
                QWindowSystemInterface::handleMouseEvent<
                    QWindowSystemInterface::AsynchronousDelivery>(handle, button, global,
                    Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);
                QWindowSystemInterface::handleKeyEvent<
                    QWindowSystemInterface::AsynchronousDelivery>(
                    handle, QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
                QWindowSystemInterface::handleKeyEvent<
                    QWindowSystemInterface::AsynchronousDelivery>(
                    handle, QEvent::KeyRelease, Qt::Key_F5, Qt::NoModifier);
                paintsBefore = events.Paints();
                inputsBefore = events.Inputs();
                window.update();
                step = AwaitPaint;
            } else if (step == AwaitPaint
                && events.Paints() > paintsBefore
                // Input let through would have arrived by a few turns of the loop later.
                && ++ticksAfterThePaint == 3) {
                inputsDuringTheWait = events.Inputs() - inputsBefore;
                message = window.StatusBar->currentMessage();
                step = Done;
                timer.stop();
                // Ends the stall: the map request fails, and so does the reverse one.
                FServer.reset();
            }
        });
        timer.start();

        window.btRefersh->click();

        QCOMPARE(step, Done);
        QCOMPARE(inputsDuringTheWait, 0);
        QCOMPARE(clicks, 1);
        QVERIFY(busyCursor);
        QCOMPARE(message, u"Загрузка карты…"_s);
        QCOMPARE(window.StatusText(), TestReverseAddress);
        // The held click and key run now, each a Refresh of its own.
        QTRY_COMPARE(clicks, 3);
    }

    // Each fetch says what it fetches while it runs, and the message goes when it ends.
    void FetchesSayWhatTheyFetch()
    {
        TfmMain window;
        QSignalSpy messages(window.StatusBar, &QStatusBar::messageChanged);
        window.btRefersh->click();
        FServer->SetReply("/maps/geo", Reply(ReadTestData(u"geocoder/three_places.xml"_s)));
        window.btSearch->click();

        QStringList seen;
        for (const QList<QVariant> &signal : messages)
            seen << signal.at(0).toString();
        QCOMPARE(seen,
            QStringList({ u"Загрузка карты…"_s, QString(), u"Обратное геокодирование…"_s, QString(),
                u"Поиск…"_s, QString(), u"Загрузка карты…"_s, QString() }));
    }

    void FailuresSayWhyOverTheAddress_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message"); // %1: the server's host and port
        QTest::addColumn<bool>("addressKept");
        QTest::addColumn<QString>("errorBox");

        QTest::newRow("service gone")
            << u"gone"_s << u"Сервис недоступен: соединение отклонено (%1)"_s << true << QString();
        // The map's failure shows again after the reverse query went through.
        QTest::newRow("map fails, reverse answers")
            << u"map redirects"_s << u"Сервис недоступен: слишком много перенаправлений (%1)"_s
            << true << QString();
        QTest::newRow("service's short text")
            << u"map 400"_s << u"marker 1 is out of range"_s << true << u"OLE error 80004005."_s;
        QTest::newRow("search finds nothing")
            << u"empty search"_s << u"Ничего не найдено"_s << true << QString();
        QTest::newRow("reverse answer without an address")
            << u"no address"_s << u"Адрес не найден"_s << false << QString();
    }

    // Each failure gives its message, the same line goes to the log, and the status bar's
    // own text stays beneath it and shows again when the message clears.
    void FailuresSayWhyOverTheAddress()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(bool, addressKept);
        QFETCH(QString, errorBox);
        if (message.contains(u"%1"_s))
            message = message.arg(Host(*FServer));
        TfmMain window;
        ShowAndActivate(window);
        QCOMPARE(window.StatusText(), TestReverseAddress);
        const TErrorBoxWatcher boxes;
        const TLogCapture log;

        if (kind == u"gone") {
            FServer.reset();
            window.btRefersh->click();
        } else if (kind == u"map redirects") {
            TTestReply loop;
            loop.RedirectTo = "/staticmap";
            FServer->SetReply("/staticmap", loop);
            window.btRefersh->click();
        } else if (kind == u"map 400") {
            FServer->SetReply("/staticmap", Reply("marker 1 is out of range\n", 400));
            window.btRefersh->click();
        } else if (kind == u"empty search") {
            FServer->SetReply("/maps/geo", Reply(ReadTestData(u"app/empty_response.xml"_s)));
            window.btSearch->click();
        } else if (kind == u"no address") {
            FServer->SetReply("/maps/geo", Reply(ReadTestData(u"app/empty_response.xml"_s)));
            window.btRefersh->click();
        }

        QCOMPARE(window.StatusBar->currentMessage(), message);
        QVERIFY(!OwnText(window)->isVisible());
        QVERIFY2(
            log.Lines("ravelin.window").contains(message), qPrintable(log.Lines().join(u'\n')));
        QCOMPARE(window.edSearch->text(), u"улица Ленина"_s);
        if (addressKept)
            QCOMPARE(window.StatusText(), TestReverseAddress);
        QCOMPARE(boxes.Seen().size(), errorBox.isEmpty() ? size_t(0) : size_t(1));
        if (!errorBox.isEmpty())
            QCOMPARE(boxes.Seen().front().Text, errorBox);

        window.StatusBar->clearMessage(); // as its time-out does
        QVERIFY(OwnText(window)->isVisible());
        QCOMPARE(OwnText(window)->Text(), window.StatusText());
    }

    // The next action clears a failure; one that goes through says nothing.
    void NextActionClearsTheMessage()
    {
        TfmMain window;
        FServer->SetReply("/maps/geo", Reply(ReadTestData(u"app/empty_response.xml"_s)));
        window.btSearch->click();
        QCOMPARE(window.StatusBar->currentMessage(), u"Ничего не найдено"_s);
        ServeStartUp(*FServer);
        window.btRefersh->click();
        QCOMPARE(window.StatusBar->currentMessage(), QString());
    }

    // With no service at start, the status bar says so once the window is there, and the
    // log names the command that starts the service.
    void NoServiceAtStartIsSaidWhenTheWindowShows()
    {
        FServer.reset();
        const TRefusingPort refusing;
        const QString url = refusing.BaseUrl();
        UseTestService(url);
        const TLogCapture log;
        TfmMain window;
        window.StatusBar->clearMessage(); // however long the window takes to appear
        ShowAndActivate(window);

        const QString message
            = u"Сервис недоступен: соединение отклонено (%1)"_s.arg(QUrl(url).authority());
        QCOMPARE(window.StatusBar->currentMessage(), message);
        const QStringList lines = log.Lines("ravelin.window");
        QCOMPARE(lines.count(message), 2); // the map and the reverse query
        QVERIFY(lines.last().contains(u"scripts/run.sh"_s));
    }

    void FailureTexts_data()
    {
        QTest::addColumn<TDownloadFailure>("failure");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("text");

        using enum TDownloadFailure;
        const QString host = u"127.0.0.1:8765"_s;
        QTest::newRow("refused") << Refused << host
                                 << u"Сервис недоступен: соединение отклонено (127.0.0.1:8765)"_s;
        QTest::newRow("timed out")
            << TimedOut << host << u"Превышено время ожидания (127.0.0.1:8765)"_s;
        QTest::newRow("not resolved") << NotResolved << u"map.example:80"_s
                                      << u"Сервис недоступен: адрес не найден (map.example:80)"_s;
        QTest::newRow("broken") << Broken << host
                                << u"Сервис недоступен: соединение прервано (127.0.0.1:8765)"_s;
        QTest::newRow("tls")
            << Secure << u"map.example:443"_s
            << u"Сервис недоступен: ошибка защищённого соединения (map.example:443)"_s;
        QTest::newRow("bad address, no host")
            << BadAddress << QString() << u"Неверный адрес сервиса"_s;
        // Not the service's fault: no host to blame.
        QTest::newRow("too long") << TooLong << host << u"Запрос слишком длинный"_s;
        QTest::newRow("other") << Other << host << u"Сервис недоступен (127.0.0.1:8765)"_s;
        // A program that quits has no one to tell.
        QTest::newRow("abandoned") << Abandoned << host << QString();
    }

    void FailureTexts()
    {
        QFETCH(TDownloadFailure, failure);
        QFETCH(QString, host);
        QFETCH(QString, text);
        TDownloadReport report;
        report.Failure = failure;
        report.Host = host;
        QCOMPARE(DownloadFailureMessage(report), text);
    }
};

QTEST_MAIN(TWindowFeedbackTest)
#include "test_window_feedback.moc"
