/*
 * Runs the two programs as child processes, one run per data row, and checks how each run ended
 * and what it printed. A row names the program, its arguments, the text its output must start with
 * and strings that must occur somewhere in it, so another option needs only another row.
 */
#include <QProcess>
#include <QtTest>

using namespace Qt::StringLiterals;

// --help and --version of both programs: they answer and exit without a display, which a
// desktop session or a package check may not have.
class TCommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void AnswersWithoutADisplay_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QStringList>("mentions");

        // The empty literals on both sides let the narrow string of the macro join a UTF-16
        // literal, from which _s makes a QString.
        const QString program = u"" RAVELIN_EXECUTABLE ""_s;
        const QString service = u"" RAVELIN_MAPD_EXECUTABLE ""_s;
        // The line break pins the end of the version: for 1.2, an output of "ravelin 1.2.1" would
        // not match.
        const QByteArray version = "ravelin " RAVELIN_VERSION "\n";
        const QStringList help { u"-h, --help"_s, u"-v, --version"_s, u"RAVELIN_SERVICE_URL"_s,
            u"RAVELIN_STATICMAP_KEY"_s, u"RAVELIN_GEOCODER_KEY"_s, u"RAVELIN_LEGACY_CODEPAGE"_s };
        QTest::newRow("ravelin --version")
            << program << QStringList { u"--version"_s } << version << QStringList();
        QTest::newRow("ravelin -v")
            << program << QStringList { u"-v"_s } << version << QStringList();
        QTest::newRow("ravelin --help")
            << program << QStringList { u"--help"_s } << "Usage: ravelin [options]"_ba << help;
        QTest::newRow("ravelin -h")
            << program << QStringList { u"-h"_s } << "Usage: ravelin [options]"_ba << help;
        // A toolkit option is not read as the letters it holds ("-stylesheet" has an h).
        QTest::newRow("ravelin, a toolkit option, --version")
            << program << QStringList { u"-stylesheet"_s, u"x.qss"_s, u"--version"_s } << version
            << QStringList();
        QTest::newRow("ravelin-mapd --version")
            << service << QStringList { u"--version"_s }
            << QByteArray("ravelin-mapd " RAVELIN_VERSION "\n") << QStringList();
        QTest::newRow("ravelin-mapd --help")
            << service << QStringList { u"--help"_s } << "usage: ravelin-mapd "_ba << QStringList();
    }

    void AnswersWithoutADisplay()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, start);
        QFETCH(QStringList, mentions);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // QT_QPA_PLATFORM goes too, since a value such as offscreen, inherited from the test's own
        // run, would hide a need for a display.
        for (const QString &name : { u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s })
            environment.remove(name);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        // False after 30 s and also when the program could not be started, so a hang ends the test
        // here. The exit code below means something only after a normal exit, hence the order of
        // the checks.
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        // Help texts may say "Usage" or "usage".
        const QByteArray output = process.readAllStandardOutput();
        QVERIFY2(output.toLower().startsWith(start.toLower()), output.constData());
        for (const QString &mention : mentions)
            QVERIFY2(QString::fromUtf8(output).contains(mention), output.constData());
    }
};

QTEST_GUILESS_MAIN(TCommandLineTest)
#include "test_command_line.moc"
