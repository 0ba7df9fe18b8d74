#pragma once

#include <QRect>

class QScreen;

// The window's layout is drawn at 120 pixels per inch, where a line of its 13-pixel font
// is 16 pixels high. On another screen the font height follows the screen's resolution,
// and every position and size follows the line height of the scaled font, both counted in
// the screen's device pixels.
constexpr int LayoutPixelsPerInch = 120;
constexpr int LayoutFontPixelHeight = 13;
constexpr int LayoutLineHeight = 16;

// The screen's resolution in device pixels per inch: Qt's logical resolution times its
// device-pixel ratio, since Qt enlarges everything by that ratio on its own.
double ScreenPixelsPerInch(const QScreen *screen);

// The font height for a screen of that resolution, to the nearest pixel (at least 1).
int ScaledFontPixelHeight(int layoutFontHeight, double screenPixelsPerInch);

// The point size at which a font is drawn that many device pixels high on a screen of that
// resolution.
double FontPointSize(int devicePixelHeight, double screenPixelsPerInch);

// A layout length for the scaled font's line height, in device pixels, to the nearest pixel.
int ScaleLength(int layoutLength, int lineHeight);

// The layout's lengths on one screen: scaled in device pixels, then divided once by the
// device-pixel ratio into the device-independent pixels of Qt's geometry.
struct TLayoutScale
{
    int LineHeight = LayoutLineHeight; // of the scaled font, in device pixels
    double DevicePixelRatio = 1.0;

    int Length(int layoutLength) const;
    QRect Rect(const QRect &layoutRect) const;
};
