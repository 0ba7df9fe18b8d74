#pragma once

#include "common/Mercator.h"
#include "service/QueryString.h"

#include <QChar>
#include <QColor>
#include <QStringView>

#include <vector>

constexpr int MaxMapSide = 640;
// A view asked for by its centre may come to street level, one zoom past what fitted
// views use.
constexpr int MaxRequestZoom = MaxZoom + 1;
constexpr int MaxMarkers = 50;

enum class TMarkerSize { Normal, Mid, Small, Tiny };

struct TMarker
{
    double Lat = 0;
    double Lon = 0;
    TMarkerSize Size = TMarkerSize::Normal;
    QColor Color = QColor(0xd0, 0x30, 0x30); // red
    QChar Label; // an upper-case letter or a digit; null for none

    friend bool operator==(const TMarker &, const TMarker &) = default;
};

// One marker style: an optional size ("tiny", "mid", "small"), then an optional colour
// name ("red", "blue", ...), then an optional letter or digit, in any letter case:
// "blues" is a normal blue marker lettered S, "" a normal red one. Raises EBadRequest
// for anything else.
void ReadMarkerStyle(QStringView style, TMarker &marker);

// Markers as "lat,lon[,style]" joined by "|"; empty items (a trailing "|") are passed
// over. Raises EBadRequest for a malformed or out-of-range item and for more than
// MaxMarkers markers.
std::vector<TMarker> ReadMarkers(QStringView text);

// A "/staticmap" request: what to draw, the view already fitted when the request
// names no centre and zoom.
struct TStaticMapRequest
{
    TMapView View;
    std::vector<TMarker> Markers;
};

// Reads center, zoom, size and markers; other parameters are left to the caller or
// ignored. Sizes beyond MaxMapSide are clamped. Raises EBadRequest with the reason.
TStaticMapRequest ReadStaticMapRequest(const TQueryParameters &parameters);
