#pragma once

#include <QRect>

// The window's layout is drawn at 120 pixels per inch, where a line of its 13-pixel font
// is 16 pixels high. On another screen the font height follows the screen's resolution,
// and every position and size follows the line height of the scaled font.
constexpr int LayoutPixelsPerInch = 120;
constexpr int LayoutFontPixelHeight = 13;
constexpr int LayoutLineHeight = 16;

// The font height for a screen of that logical resolution, to the nearest pixel (at least 1).
int ScaledFontPixelHeight(int layoutFontHeight, double screenPixelsPerInch);

// A layout length for the scaled font's line height, to the nearest pixel.
int ScaleLength(int layoutLength, int lineHeight);
QRect ScaleRect(const QRect &layoutRect, int lineHeight);
