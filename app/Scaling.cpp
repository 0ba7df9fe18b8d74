/*
 * Converts layout sizes to a screen's by plain arithmetic: fonts follow the resolution, lengths
 * the line height.
 */
#include "app/Scaling.h"

#include <QScreen>

#include <algorithm>
#include <cmath>

double ScreenPixelsPerInch(const QScreen *screen)
{
    // Without a screen the layout's own resolution applies, which leaves font heights unscaled.
    if (!screen)
        return LayoutPixelsPerInch;
    return screen->logicalDotsPerInchY() * screen->devicePixelRatio();
}

int ScaledFontPixelHeight(int layoutFontHeight, double screenPixelsPerInch)
{
    // A height of 13 at 96 pixels per inch gives 10.4, so 10.
    const double height = layoutFontHeight * screenPixelsPerInch / LayoutPixelsPerInch;
    return std::max(1, static_cast<int>(std::lround(height)));
}

double FontPointSize(int devicePixelHeight, double screenPixelsPerInch)
{
    constexpr double PointsPerInch = 72.0;
    return devicePixelHeight * PointsPerInch / screenPixelsPerInch;
}

int ScaleLength(int layoutLength, int lineHeight)
{
    // The cast keeps the fraction for rounding: 10 at line height 20 is 12.5, so 13.
    return static_cast<int>(
        std::lround(static_cast<double>(layoutLength) * lineHeight / LayoutLineHeight));
}

int TLayoutScale::Length(int layoutLength) const
{
    // Rounded twice: 5 at line height 25 gives 8 device pixels, and a ratio of 1.5 makes that 5.
    return static_cast<int>(std::lround(ScaleLength(layoutLength, LineHeight) / DevicePixelRatio));
}

QRect TLayoutScale::Rect(const QRect &layoutRect) const
{
    return QRect(Length(layoutRect.x()), Length(layoutRect.y()), Length(layoutRect.width()),
        Length(layoutRect.height()));
}
