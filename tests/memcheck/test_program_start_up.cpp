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
#include "tests/support/TreeLabels.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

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
        QStringList tree;
        QString status;
        bool shown = false;
        static char name[] = "test_program_start_up";
        static char *arguments[] = { name, nullptr };
        static int count = 1;
        const int exitCode = RunProgram(count, arguments, [&](TfmMain &window) {
            picture = window.Image->pixmap().size();
            tree = TreeLabels(*window.TreeView->model());
            status = window.StatusText();
            // Once the event loop runs the window is on screen; then the program ends,
            // its loop with a code of its own, which the program returns.
            QTimer::singleShot(0, &window, [&] {
                shown = window.isVisible();
                window.close();
                QCoreApplication::exit(3);
            });
        });

        QCOMPARE(exitCode, 3);
        QVERIFY(shown);
        QCOMPARE(picture, QSize(40, 30));
        QCOMPARE(tree.mid(0, 6),
            QStringList({ u"kml"_s, u"Response"_s, u"name=59.944265,30.319948"_s, u"#text"_s,
                u"Placemark"_s, u"address=Россия, Санкт-Петербург, Дворцовая площадь"_s }));
        QCOMPARE(status, u"Россия, Санкт-Петербург, Дворцовая площадь"_s);
        const auto requests = server.Requests();
        QCOMPARE(requests.size(), 2u);
        QVERIFY(requests[0].Target.startsWith("/staticmap?"));
        QVERIFY(requests[0].Target.endsWith("&key=start-up-key"));
        QVERIFY(requests[1].Target.startsWith("/maps/geo?ll="));
    }
};

QTEST_APPLESS_MAIN(TProgramStartUpTest)
#include "test_program_start_up.moc"
