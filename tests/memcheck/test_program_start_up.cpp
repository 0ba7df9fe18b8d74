// The whole program from start to end, as its entry runs it, against the loopback
// server: the application object, the download library, the settings from the
// environment, the window with its first map and reverse answer, the event loop and
// the way out. Run under memcheck too, where it shows the start-up path free of errors
// and definite leaks.

#include "app/Main.h"
#include "app/Program.h"
#include "tests/support/TestData.h"
#include "tests/support/TestPictures.h"
#include "tests/support/TestServer.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

class TProgramStartUpTest : public QObject
{
    Q_OBJECT

private slots:
    void RunsFromStartToEnd()
    {
        ClearProxyEnvironment();
        TTestServer server;
        server.SetReply("/staticmap", Reply(PngPicture(40, 30)));
        server.SetReply("/maps/geo", Reply(ReadTestData(u"app/reverse.xml"_s)));
        // The settings come from the environment alone: no user's file is read.
        const QTemporaryDir config;
        QVERIFY(config.isValid());
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        qputenv("RAVELIN_SERVICE_URL", server.BaseUrl().toUtf8());
        qputenv("RAVELIN_STATICMAP_KEY", "start-up-key");

        QSize picture;
        QString status;
        bool shown = false;
        static char name[] = "test_program_start_up";
        static char *arguments[] = { name, nullptr };
        static int count = 1;
        const int exitCode = RunProgram(count, arguments, [&](TfmMain &window) {
            picture = window.Image->pixmap().size();
            status = window.StatusText();
            // Once the event loop runs the window is on screen; then the program ends.
            QTimer::singleShot(0, &window, [&] {
                shown = window.isVisible();
                window.close();
            });
        });

        QCOMPARE(exitCode, 0);
        QVERIFY(shown);
        QCOMPARE(picture, QSize(40, 30));
        QVERIFY(!status.isEmpty());
        const auto requests = server.Requests();
        QCOMPARE(requests.size(), 2u);
        QVERIFY(requests[0].Target.startsWith("/staticmap?"));
        QVERIFY(requests[0].Target.endsWith("&key=start-up-key"));
        QVERIFY(requests[1].Target.startsWith("/maps/geo?ll="));
    }
};

QTEST_APPLESS_MAIN(TProgramStartUpTest)
#include "test_program_start_up.moc"
