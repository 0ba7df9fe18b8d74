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
    // zlib's level: 0 stores, 1 is the fastest, 9 the smallest.
    int ZlibLevel = 1;
};

// A lossless PNG of the picture, 8-bit RGB (RGBA when it has alpha), written by libpng with
// one fixed filter instead of its per-row search (Adaptive keeps that search, to measure
// against). Empty for a null picture or one libpng refuses.
QByteArray EncodePng(const QImage &image, const TPngSettings &settings = {});
