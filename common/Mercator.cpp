/*
 * Converts between degrees and Web Mercator pixels, and finds the view that fits a set of points.
 * Latitudes go through the Mercator ordinate, which is then scaled to the world's size at a zoom.
 * A projection works out its world size and the world position of its top left corner once, so
 * that projecting a point is a scaling and a subtraction. Fitting measures the points at zoom 0,
 * where the world is 256 pixels wide, and doubles those spans for each zoom.
 */
#include "common/Mercator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double TilePixels = 256;

// Longitude brought into -180..180.
double NormalLongitude(double lon)
{
    // fmod keeps the sign of its first operand, hence the correction below: -190 gives -10, then
    // 350, then 170. The result for 180 is -180.
    double wrapped = std::fmod(lon + 180.0, 360.0);
    if (wrapped < 0)
        wrapped += 360.0;
    return wrapped - 180.0;
}

// World coordinates in a world of the given size in pixels.
double WorldXIn(double lon, double world)
{
    return (lon + 180.0) / 360.0 * world;
}

double WorldYAtOrdinate(double mercator, double world)
{
    return (1.0 - mercator / std::numbers::pi) / 2.0 * world;
}

double WorldYIn(double lat, double world)
{
    return WorldYAtOrdinate(MercatorOrdinate(lat), world);
}

} // namespace

double MercatorOrdinate(double lat)
{
    // At the poles the formula runs off to infinity; the clamp keeps the ordinate within about
    // -pi..pi, the edges of the square.
    const double clamped = std::clamp(lat, -MaxMercatorLatitude, MaxMercatorLatitude);
    const double radians = clamped * std::numbers::pi / 180.0;
    return std::log(std::tan(std::numbers::pi / 4.0 + radians / 2.0));
}

double WorldSize(int zoom)
{
    return std::ldexp(TilePixels, zoom);
}

double WorldX(double lon, int zoom)
{
    return WorldXIn(lon, WorldSize(zoom));
}

double WorldY(double lat, int zoom)
{
    return WorldYIn(lat, WorldSize(zoom));
}

double LonAtWorldX(double x, int zoom)
{
    return x / WorldSize(zoom) * 360.0 - 180.0;
}

double LatAtWorldY(double y, int zoom)
{
    // The inverse of the ordinate: y = 0 gives pi and so about 85.05 degrees, the middle of the
    // world gives 0.
    const double mercator = (1.0 - 2.0 * y / WorldSize(zoom)) * std::numbers::pi;
    return std::atan(std::sinh(mercator)) * 180.0 / std::numbers::pi;
}

// The half pixel puts the centre in the middle of a pixel: with a width of 640 it projects to x =
// 320.5. The halving is in integers, so a width of 641 gives 320.5 too.
TViewProjection::TViewProjection(const TMapView &view)
    : FView(view)
    , FWorld(WorldSize(view.Zoom))
    , FOriginX(WorldX(view.CenterLon, view.Zoom) - (view.Width / 2) - 0.5)
    , FOriginY(WorldY(view.CenterLat, view.Zoom) - (view.Height / 2) - 0.5)
{ }

QPointF TViewProjection::ToPixel(double lon, double lat) const
{
    return QPointF(WorldXIn(lon, FWorld) - FOriginX, WorldYIn(lat, FWorld) - FOriginY);
}

QPointF TViewProjection::ToPixelAtOrdinate(double lon, double ordinate) const
{
    return QPointF(WorldXIn(lon, FWorld) - FOriginX, WorldYAtOrdinate(ordinate, FWorld) - FOriginY);
}

TGeoPoint TViewProjection::ToPoint(QPointF pixel) const
{
    return TGeoPoint { .Lon = LonAtWorldX(pixel.x() + FOriginX, FView.Zoom),
        .Lat = LatAtWorldY(pixel.y() + FOriginY, FView.Zoom) };
}

TGeoBox TViewProjection::Bounds() const
{
    const int zoom = FView.Zoom;
    const double world = WorldSize(zoom);
    TGeoBox box;
    box.West = LonAtWorldX(FOriginX, zoom);
    box.East = LonAtWorldX(FOriginX + FView.Width, zoom);
    // Latitude ends at the world's edge, so a picture taller than the world is cut to it, while
    // West and East may run on.
    box.North = LatAtWorldY(std::max(FOriginY, 0.0), zoom);
    box.South = LatAtWorldY(std::min(FOriginY + FView.Height, world), zoom);
    return box;
}

TMapView FitView(const std::vector<TGeoPoint> &points, int width, int height)
{
    TMapView view;
    view.Width = width;
    view.Height = height;
    if (points.empty())
        return view;

    // The longitudes span the circle minus its widest empty gap; the gap may lie across
    // the antimeridian (the usual case) or anywhere else.
    std::vector<double> lons;
    lons.reserve(points.size());
    for (const auto &point : points)
        lons.push_back(NormalLongitude(point.Lon));
    std::sort(lons.begin(), lons.end());
    // Starts with the gap from the easternmost point across the antimeridian to the westernmost.
    // For -170 and 170 it is 20 degrees; the loop then finds the gap of 340, so west becomes 170,
    // the span 20 and the centre -180.
    double widestGap = lons.front() + 360.0 - lons.back();
    double west = lons.front();
    for (std::size_t i = 1; i < lons.size(); ++i) {
        const double gap = lons[i] - lons[i - 1];
        if (gap > widestGap) {
            widestGap = gap;
            west = lons[i];
        }
    }
    const double lonSpan = 360.0 - widestGap;

    double top = WorldY(points.front().Lat, 0);
    double bottom = top;
    for (const auto &point : points) {
        top = std::min(top, WorldY(point.Lat, 0));
        bottom = std::max(bottom, WorldY(point.Lat, 0));
    }

    view.CenterLon = NormalLongitude(west + lonSpan / 2.0);
    // Halfway in pixels, not in degrees, because Mercator stretches latitudes towards the poles;
    // this leaves equal room above and below.
    view.CenterLat = LatAtWorldY((top + bottom) / 2.0, 0);

    const double spanX = lonSpan / 360.0 * TilePixels;
    const double spanY = bottom - top;
    // Below a thousandth of a pixel at the highest zoom the points are one place.
    const double samePlace = 1e-3 / WorldSize(MaxZoom) * TilePixels;
    // A single point has a widest gap of 360 and so a span of 0. Without this case it would fit at
    // MaxZoom.
    if (spanX < samePlace && spanY < samePlace) {
        view.Zoom = SinglePlaceZoom;
        return view;
    }

    // At least one pixel of room, even where the margins take up the whole picture.
    const double roomX = std::max(1, width - 2 * FitMargin);
    const double roomY = std::max(1, height - 2 * FitMargin);
    // Stays when no higher zoom fits. A span of 20 degrees is 14.2 pixels at zoom 0; in a width of
    // 640 the room is 560, so zoom 6 (910 pixels) is too wide and zoom 5 (455) is taken.
    view.Zoom = MinZoom;
    for (int zoom = MaxZoom; zoom > MinZoom; --zoom) {
        const double scale = std::ldexp(1.0, zoom);
        if (spanX * scale <= roomX && spanY * scale <= roomY) {
            view.Zoom = zoom;
            break;
        }
    }
    return view;
}
