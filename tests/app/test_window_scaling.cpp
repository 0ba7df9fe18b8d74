// The window's layout on screens of 96 to 192 pixels per inch under Qt's high-DPI scaling:
// each resolution runs the window in a process of its own, since Qt reads its scaling
// from the environment once, and the window's controls are measured in device pixels.
#include "app/Application.h"
#include "app/Main.h"
#include "app/NumericSpinField.h"
#include "app/Scaling.h"
#include "net/Download.h"
#include "net/ServiceSettings.h"
#include "tests/support/TestServer.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QFrame>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QTest>
#include <QTextStream>
#include <QTreeView>

#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

constexpr const char *ProbeArgument = "--measure-window";

// The child's part: the window, shown, then every measure of interest in device pixels,
// one "name x y width height" line each, positions relative to the control's parent.
int MeasureWindow(int argc, char **argv)
{
    TRavelinApplication application(argc, argv);
    const TDownloadLibrary downloadLibrary;
    TServiceSettings settings;
    // Nothing listens there: the window opens without a map, as it does offline.
    settings.ServiceUrl = TTestServer().BaseUrl();
    UseServiceSettings(settings);

    TfmMain window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    const double ratio = window.devicePixelRatioF();
    QTextStream out(stdout);
    out << "ppi " << ScreenPixelsPerInch(window.screen()) << '\n';
    out << "family " << window.centralWidget()->font().family() << '\n';
    out << "line " << QFontMetricsF(window.centralWidget()->font()).height() * ratio << '\n';
    const auto put = [&](const QString &name, const QRect &rect) {
        out << name << ' ' << rect.x() * ratio << ' ' << rect.y() * ratio << ' '
            << rect.width() * ratio << ' ' << rect.height() * ratio << '\n';
    };
    put(u"window"_s, QRect(QPoint(), window.size()));
    for (QWidget *control : std::initializer_list<QWidget *> { window.Panel1, window.edLatitude,
             window.edLongitude, window.tbScale, window.btRefersh, window.paSearch, window.btSearch,
             window.edSearch, window.ListView, window.StatusBar })
        put(control->objectName(), control->geometry());
    for (int column = 0; column < 3; ++column)
        put(u"column%1"_s.arg(column), QRect(0, 0, window.ListView->columnWidth(column), 0));
    return 0;
}

struct TMeasures
{
    double PixelsPerInch = 0;
    QString Family;
    double LineHeight = 0;
    QHash<QString, QRectF> Rects;
};

TMeasures ReadMeasures(const QByteArray &output)
{
    TMeasures measures;
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() < 2)
            continue;
        const QString name = QString::fromUtf8(words[0]);
        if (name == u"ppi"_s)
            measures.PixelsPerInch = words[1].toDouble();
        else if (name == u"family"_s)
            measures.Family = QString::fromUtf8(line.mid(7));
        else if (name == u"line"_s)
            measures.LineHeight = words[1].toDouble();
        else if (words.size() == 5)
            measures.Rects.insert(name,
                QRectF(words[1].toDouble(), words[2].toDouble(), words[3].toDouble(),
                    words[4].toDouble()));
    }
    return measures;
}

} // namespace

class TWindowScalingTest : public QObject
{
    Q_OBJECT

private slots:
    void LayoutInDevicePixels_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<double>("pixelsPerInch");
        QTest::newRow("96 ppi") << QStringList() << 96.0;
        QTest::newRow("120 ppi by font resolution")
            << QStringList { u"QT_FONT_DPI=120"_s } << 120.0;
        QTest::newRow("120 ppi by scale factor")
            << QStringList { u"QT_SCALE_FACTOR=1.25"_s } << 120.0;
        QTest::newRow("144 ppi") << QStringList { u"QT_SCALE_FACTOR=1.5"_s } << 144.0;
        QTest::newRow("192 ppi") << QStringList { u"QT_SCALE_FACTOR=2"_s } << 192.0;
    }

    void LayoutInDevicePixels()
    {
        QFETCH(QStringList, environment);
        QFETCH(double, pixelsPerInch);

        QProcess child;
        QProcessEnvironment childEnvironment = QProcessEnvironment::systemEnvironment();
        for (const char *variable : { "QT_FONT_DPI", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                 "QT_ENABLE_HIGHDPI_SCALING", "QT_USE_PHYSICAL_DPI" })
            childEnvironment.remove(QString::fromLatin1(variable));
        childEnvironment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        for (const QString &setting : environment)
            childEnvironment.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
        child.setProcessEnvironment(childEnvironment);
        child.start(
            QCoreApplication::applicationFilePath(), { QString::fromLatin1(ProbeArgument) });
        QVERIFY(child.waitForFinished(60000));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
            child.readAllStandardError().constData());
        const TMeasures measures = ReadMeasures(child.readAllStandardOutput());
        QCOMPARE(measures.PixelsPerInch, pixelsPerInch);

        // The rule, worked out here in whole device pixels: the font height for the
        // resolution, that font's line height, and every layout length by it.
        QFont font(measures.Family);
        font.setPixelSize(ScaledFontPixelHeight(LayoutFontPixelHeight, pixelsPerInch));
        const int lineHeight = QFontMetrics(font).height();
        QVERIFY2(qAbs(measures.LineHeight - lineHeight) <= 1,
            qPrintable(u"window font's line %1, the rule's %2"_s.arg(measures.LineHeight)
                           .arg(lineHeight)));

        // Layout places: x, y, width, height; -1 where the layout leaves the measure to the
        // window's own layout, or lets the control grow.
        const struct
        {
            const char *Name;
            QRect Layout;
        } places[] = {
            { "window", QRect(-1, -1, 825, 633) },
            { "Panel1", QRect(0, 0, 185, -1) },
            { "edLatitude", QRect(72, 8, -1, 24) },
            { "edLongitude", QRect(72, 40, -1, 24) },
            { "tbScale", QRect(8, 72, 161, 25) },
            { "btRefersh", QRect(16, 104, 113, 33) },
            { "paSearch", QRect(0, 0, -1, 41) },
            { "btSearch", QRect(480, 3, 89, 33) },
            { "edSearch", QRect(64, 8, 401, 24) },
            { "ListView", QRect(0, 41, -1, 185) },
            // Its height is the layout's, or a line of its own font where that is taller.
            { "StatusBar", QRect(0, -1, 825, -1) },
            { "column0", QRect(-1, -1, 350, -1) },
            { "column1", QRect(-1, -1, 100, -1) },
            { "column2", QRect(-1, -1, 100, -1) },
        };
        for (const auto &place : places) {
            const QString name = QString::fromLatin1(place.Name);
            QVERIFY2(measures.Rects.contains(name), place.Name);
            const QRectF measured = measures.Rects.value(name);
            const int layout[] = { place.Layout.x(), place.Layout.y(), place.Layout.width(),
                place.Layout.height() };
            const double got[]
                = { measured.x(), measured.y(), measured.width(), measured.height() };
            for (int i = 0; i < 4; ++i) {
                if (layout[i] < 0)
                    continue;
                const int expected = ScaleLength(layout[i], lineHeight);
                QVERIFY2(qAbs(got[i] - expected) <= 1,
                    qPrintable(
                        u"%1 measure %2: %3 device pixels, the layout's %4 scaled is %5"_s.arg(name)
                            .arg(i)
                            .arg(got[i])
                            .arg(layout[i])
                            .arg(expected)));
            }
        }
        const QRectF bar = measures.Rects.value(u"StatusBar"_s);
        QVERIFY(bar.height() >= ScaleLength(19, lineHeight) - 1);
        QVERIFY(qAbs(bar.bottom() - measures.Rects.value(u"window"_s).bottom()) <= 1);
        // A coordinate field may grow for a wider font, never shrink below its place.
        for (const char *field : { "edLatitude", "edLongitude" })
            QVERIFY(measures.Rects.value(QString::fromLatin1(field)).width()
                >= ScaleLength(97, lineHeight) - 1);
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], ProbeArgument) == 0)
        return MeasureWindow(argc, argv);
    QApplication application(argc, argv);
    TWindowScalingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_scaling.moc"
