#pragma once

#include "common/GeoPoint.h"

#include <QPointF>

#include <vector>

// Web Mercator as map services use it: at zoom z the world is a square of 256 * 2^z
// pixels, x growing east from longitude -180, y growing south from the latitude
// where the square ends (about 85.05 degrees).

constexpr double MaxMercatorLatitude = 85.0511287798066;
constexpr int MinZoom = 0;
constexpr int MaxZoom = 17;
// The zoom of a view fitted to a single place: a town and its surroundings.
constexpr int SinglePlaceZoom = 11;
// Room kept between fitted points and the picture's edge, in pixels.
constexpr int FitMargin = 40;

double WorldSize(int zoom);
// Longitudes outside -180..180 continue linearly, so that unwrapped shapes project whole.
double WorldX(double lon, int zoom);
// Latitudes beyond the square's edge are taken at the edge.
double WorldY(double lat, int zoom);
double LonAtWorldX(double x, int zoom);
double LatAtWorldY(double y, int zoom);
// The latitude on the projection's own scale, ln(tan(pi/4 + lat/2)), taken at the edge
// beyond it: what WorldY scales to pixels. Dear to compute, and the same at every zoom.
double MercatorOrdinate(double lat);

// What a picture shows: its centre, zoom and size in pixels.
struct TMapView
{
    double CenterLat = 0;
    double CenterLon = 0;
    int Zoom = 0;
    int Width = 0;
    int Height = 0;
};

// Places a view on the picture: the centre lies at the middle of pixel
// (Width / 2, Height / 2).
class TViewProjection
{
public:
    explicit TViewProjection(const TMapView &view);

    QPointF ToPixel(double lon, double lat) const;
    // The same from the latitude's MercatorOrdinate, to the last bit.
    QPointF ToPixelAtOrdinate(double lon, double ordinate) const;
    // The point under a position of the picture, the inverse of ToPixel: the middle of
    // pixel (x, y) is at (x + 0.5, y + 0.5).
    TGeoPoint ToPoint(QPointF pixel) const;
    // The longitude and latitude range the picture covers; West and East run past
    // -180 and 180 where the picture does (at zoom 0 and 1 by several worlds).
    TGeoBox Bounds() const;
    const TMapView &View() const noexcept { return FView; }

private:
    TMapView FView;
    double FWorld = 0; // size of the world in pixels at the view's zoom, for each point projected
    double FOriginX = 0; // world x of the picture's left edge
    double FOriginY = 0;
};

// The view of the given size that shows every point with FitMargin around it, at the
// highest zoom that does; across the antimeridian when that is the shorter way. A single
// place (or points that all coincide) gets SinglePlaceZoom. Needs at least one point.
TMapView FitView(const std::vector<TGeoPoint> &points, int width, int height);
