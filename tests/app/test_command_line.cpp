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
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QByteArray>("start");

        const QString program = u"" RAVELIN_EXECUTABLE ""_s;
        const QString service = u"" RAVELIN_MAPD_EXECUTABLE ""_s;
        QTest::newRow("ravelin --version")
            << program << u"--version"_s << QByteArray("ravelin " RAVELIN_VERSION "\n");
        QTest::newRow("ravelin --help") << program << u"--help"_s << "usage: ravelin "_ba;
        QTest::newRow("ravelin-mapd --version")
            << service << u"--version"_s << QByteArray("ravelin-mapd " RAVELIN_VERSION "\n");
        QTest::newRow("ravelin-mapd --help") << service << u"--help"_s << "usage: ravelin-mapd "_ba;
    }

    void AnswersWithoutADisplay()
    {
        QFETCH(QString, program);
        QFETCH(QString, argument);
        QFETCH(QByteArray, start);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString &name : { u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s })
            environment.remove(name);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, { argument });
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        const QByteArray output = process.readAllStandardOutput();
        QVERIFY2(output.startsWith(start), output.constData());
    }
};

QTEST_GUILESS_MAIN(TCommandLineTest)
#include "test_command_line.moc"
