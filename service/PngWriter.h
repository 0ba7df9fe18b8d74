#pragma once

#include <QByteArray>
#include <QImage>

// How a picture is written. The default, chosen by measurement on the service's maps
// (bench/README.md), is what the service sends; the others are there to measure against.
// No palette form: antialiased edges and text give a map thousands of colours.
struct TPngSettings
{
    enum TFilter { None, Sub, Up, Average, Paeth, Adaptive };
    TFilter Filter = None;
    // libdeflate's level: 0 stores, 1 is the fastest, 12 the smallest.
    int Level = 1;
};

// A lossless PNG of the picture, 8-bit RGB (RGBA when it has alpha), with one fixed filter
// (or the usual per-row choice by the smallest sum of differences) and the whole picture
// deflated at once. Empty for a null picture, or one too large for a PNG chunk (2 GiB).
QByteArray EncodePng(const QImage &image, const TPngSettings &settings = {});
