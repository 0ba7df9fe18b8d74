#include "app/Scaling.h"

#include <algorithm>
#include <cmath>

int ScaledFontPixelHeight(int layoutFontHeight, double screenPixelsPerInch)
{
    const double height = layoutFontHeight * screenPixelsPerInch / LayoutPixelsPerInch;
    return std::max(1, static_cast<int>(std::lround(height)));
}

int ScaleLength(int layoutLength, int lineHeight)
{
    return static_cast<int>(
        std::lround(static_cast<double>(layoutLength) * lineHeight / LayoutLineHeight));
}

QRect ScaleRect(const QRect &layoutRect, int lineHeight)
{
    return QRect(ScaleLength(layoutRect.x(), lineHeight), ScaleLength(layoutRect.y(), lineHeight),
        ScaleLength(layoutRect.width(), lineHeight), ScaleLength(layoutRect.height(), lineHeight));
}
