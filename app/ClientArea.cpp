#include "app/ClientArea.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

using namespace Qt::StringLiterals;

TClientArea::TClientArea(QWidget *parent)
    : QWidget(parent)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const double pixelsPerInch = ScreenPixelsPerInch(screen);
    // Where Tahoma is missing, a condensed sans keeps the texts within the layout's
    // places, which were drawn for Tahoma's narrow letters.
    QFont font;
    // Naming only a family that is there spares the font database a search for the
    // missing one's fallbacks.
    const QString tahoma = u"Tahoma"_s;
    font.setFamily(QFontDatabase::hasFamily(tahoma) ? tahoma : u"DejaVu Sans Condensed"_s);
    font.setStyleHint(QFont::SansSerif);
    // The rule counts device pixels. A font of a pixel size has the same metrics at any
    // device-pixel ratio, so its line height is the one it has on the screen; the window
    // font itself is given in points, which Qt draws at the screen's full resolution.
    const int fontHeight = ScaledFontPixelHeight(LayoutFontPixelHeight, pixelsPerInch);
    font.setPixelSize(fontHeight);
    FLayout = { QFontMetrics(font).height(), screen ? screen->devicePixelRatio() : 1.0 };
    font.setPointSizeF(FontPointSize(fontHeight, pixelsPerInch));
    setFont(font);
}
