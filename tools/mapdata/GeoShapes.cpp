/*
 * Turns rings of longitude and latitude into pieces that can be stored and filled on a flat map.
 * UnwrapShape comes first: it lets longitudes run past 180 so that no edge jumps across the map,
 * and drops rings that enclose or join nothing. CutShape then halves the shape's box again and
 * again, clipping against one meridian or parallel at a time, until the pieces are small enough.
 * Cutting treats coordinates as plain numbers, so it needs shapes that are already unwrapped.
 */
#include "tools/mapdata/GeoShapes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Where the sources put the poles: a little short of them, which keeps them finite on
// a Mercator map.
constexpr double PoleLatitude = 89.999;

// Shoelace sum in square degrees, positive for a counter-clockwise ring: the corners (0,0), (1,0),
// (1,1), (0,1) give 2 / 2 = 1. A repeated closing point adds zero, so rings with and without one
// both work.
double RingArea(const TGeoRing &ring)
{
    double twice = 0;
    for (std::size_t i = 0, n = ring.size(); i < n; ++i) {
        const TGeoPoint &a = ring[i];
        const TGeoPoint &b = ring[(i + 1) % n];
        twice += a.Lon * b.Lat - b.Lon * a.Lat;
    }
    return twice / 2;
}

std::size_t PointCount(const TGeoShape &shape)
{
    std::size_t count = 0;
    for (const TGeoRing &ring : shape.Rings)
        count += ring.size();
    return count;
}

// One side of a cut: points whose coordinate `axis` (0 = lon, 1 = lat) is below
// `at` when `below`, else at or above it.
struct THalfPlane
{
    int Axis = 0;
    double At = 0;
    bool Below = true;

    double Value(const TGeoPoint &p) const { return Axis == 0 ? p.Lon : p.Lat; }
    // Both sides include the cut itself, so a point exactly on it goes to both halves and
    // neighbouring pieces meet without a gap.
    bool Inside(const TGeoPoint &p) const { return Below ? Value(p) <= At : Value(p) >= At; }
    // The two values must differ, as their difference is the divisor; callers ensure that by
    // asking only when one end is inside and the other is not. With At = 10, an edge from lon 0,
    // lat 0 to lon 40, lat 8 gives t = 0.25 and the point lon 10, lat 2.
    TGeoPoint Crossing(const TGeoPoint &a, const TGeoPoint &b) const
    {
        const double t = (At - Value(a)) / (Value(b) - Value(a));
        // The cut coordinate is then overwritten with At, since interpolation may round it to
        // either side of the cut.
        TGeoPoint p { .Lon = a.Lon + t * (b.Lon - a.Lon), .Lat = a.Lat + t * (b.Lat - a.Lat) };
        (Axis == 0 ? p.Lon : p.Lat) = At;
        return p;
    }
};

// Sutherland-Hodgman against one half-plane; the ring is taken as closed.
TGeoRing ClipRing(const TGeoRing &ring, const THalfPlane &half)
{
    TGeoRing out;
    const std::size_t n = ring.size();
    for (std::size_t i = 0; i < n; ++i) {
        const TGeoPoint &current = ring[i];
        // n is added before subtracting so that the unsigned index wraps: for i = 0 the previous
        // point is the last one.
        const TGeoPoint &previous = ring[(i + n - 1) % n];
        const bool currentIn = half.Inside(current);
        if (currentIn != half.Inside(previous))
            out.push_back(half.Crossing(previous, current));
        if (currentIn)
            out.push_back(current);
    }
    return out;
}

// The parts of a line on one side of a cut.
void ClipLine(const TGeoRing &line, const THalfPlane &half, std::vector<TGeoRing> &parts)
{
    TGeoRing part;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const bool in = half.Inside(line[i]);
        if (i > 0 && in != half.Inside(line[i - 1])) {
            const TGeoPoint crossing = half.Crossing(line[i - 1], line[i]);
            part.push_back(crossing);
            if (!in) {
                if (part.size() >= 2)
                    parts.push_back(std::move(part));
                // A moved-from vector has unspecified contents, and a part too short to keep must
                // go too.
                part.clear();
            }
        }
        if (in)
            part.push_back(line[i]);
    }
    if (part.size() >= 2)
        parts.push_back(std::move(part));
}

TGeoShape ClipShape(const TGeoShape &shape, bool polygon, const THalfPlane &half)
{
    TGeoShape out;
    for (const TGeoRing &ring : shape.Rings) {
        if (polygon) {
            TGeoRing clipped = ClipRing(ring, half);
            if (clipped.size() >= 3 && RingArea(clipped) != 0)
                out.Rings.push_back(std::move(clipped));
        } else {
            ClipLine(ring, half, out.Rings);
        }
    }
    return out;
}

void Cut(const TGeoShape &shape, bool polygon, const TGeoBox &box, std::size_t maxPoints,
    double minCell, std::vector<TGeoShape> &pieces)
{
    if (shape.Rings.empty())
        return;
    const double width = box.East - box.West;
    const double height = box.North - box.South;
    // The cell limit ends the recursion where points are too dense to separate; such a piece may
    // hold more than maxPoints. From a box of 360 by 180 with minCell 0.25 that takes at most 21
    // halvings.
    if (PointCount(shape) <= maxPoints || std::max(width, height) <= minCell) {
        pieces.push_back(shape);
        return;
    }
    THalfPlane half;
    half.Axis = width >= height ? 0 : 1;
    half.At = half.Axis == 0 ? box.West + width / 2 : box.South + height / 2;
    TGeoBox lower = box;
    TGeoBox upper = box;
    (half.Axis == 0 ? lower.East : lower.North) = half.At;
    (half.Axis == 0 ? upper.West : upper.South) = half.At;
    half.Below = true;
    Cut(ClipShape(shape, polygon, half), polygon, lower, maxPoints, minCell, pieces);
    half.Below = false;
    Cut(ClipShape(shape, polygon, half), polygon, upper, maxPoints, minCell, pieces);
}

} // namespace

void UnwrapRing(TGeoRing &ring, bool closed)
{
    if (ring.empty())
        return;
    double shift = 0;
    double previous = ring.front().Lon;
    // From 179 to -179 the step is -358, so shift becomes 360 and the point is stored as 181; the
    // shift then carries on to the points after it.
    for (std::size_t i = 1; i < ring.size(); ++i) {
        const double original = ring[i].Lon;
        const double step = original + shift - previous;
        if (step > 180)
            shift -= 360;
        else if (step < -180)
            shift += 360;
        ring[i].Lon = original + shift;
        previous = ring[i].Lon;
    }
    if (!closed)
        return;
    const double turn = ring.back().Lon - ring.front().Lon;
    if (std::abs(turn) < 180)
        return;
    // Once around a pole: the ring's south or north edge is the pole itself.
    double latitudeSum = 0;
    for (const TGeoPoint &p : ring)
        latitudeSum += p.Lat;
    const double pole = latitudeSum < 0 ? -PoleLatitude : PoleLatitude;
    const TGeoPoint first = ring.front();
    const TGeoPoint last = ring.back();
    // A ring from lon 0 to 360 around latitude -70 goes down to the pole at 360, back along it to
    // 0 and up to its start.
    ring.push_back({ .Lon = last.Lon, .Lat = pole });
    ring.push_back({ .Lon = first.Lon, .Lat = pole });
    ring.push_back(first);
}

void UnwrapShape(TGeoShape &shape, bool polygon)
{
    std::vector<TGeoRing> kept;
    for (TGeoRing &ring : shape.Rings) {
        UnwrapRing(ring, polygon);
        if (polygon ? ring.size() >= 4 && std::abs(RingArea(ring)) > 1e-9 : ring.size() >= 2)
            kept.push_back(std::move(ring));
    }
    shape.Rings = std::move(kept);
    if (shape.Rings.empty())
        return;

    const auto west = [](const TGeoRing &ring) {
        return std::min_element(ring.begin(), ring.end(), [](auto &a, auto &b) {
            return a.Lon < b.Lon;
        })->Lon;
    };
    const auto moveBy = [](TGeoRing &ring, double degrees) {
        for (TGeoPoint &p : ring)
            p.Lon += degrees;
    };
    const double outerWest = west(shape.Rings.front());
    // A west end of 190 gives floor(370 / 360) = 1 and moves the ring to -170.
    moveBy(shape.Rings.front(), -360 * std::floor((outerWest + 180) / 360));
    // A hole lies inside its outer ring, so east of the outer ring's west end.
    const double anchor = west(shape.Rings.front());
    // With the anchor at 170, a hole at -175 gives floor(-345 / 360) = -1 and moves to 185.
    for (std::size_t i = 1; i < shape.Rings.size(); ++i)
        moveBy(shape.Rings[i], -360 * std::floor((west(shape.Rings[i]) - anchor) / 360));
}

TGeoBox BoundingBox(const TGeoShape &shape)
{
    constexpr double Infinity = std::numeric_limits<double>::infinity();
    // Starts inside out so that the first point sets all four sides; a shape without points
    // returns it like that.
    TGeoBox box { Infinity, Infinity, -Infinity, -Infinity };
    for (const TGeoRing &ring : shape.Rings) {
        for (const TGeoPoint &p : ring) {
            box.West = std::min(box.West, p.Lon);
            box.East = std::max(box.East, p.Lon);
            box.South = std::min(box.South, p.Lat);
            box.North = std::max(box.North, p.Lat);
        }
    }
    return box;
}

std::vector<TGeoShape> CutShape(
    const TGeoShape &shape, bool polygon, std::size_t maxPoints, double minCell)
{
    std::vector<TGeoShape> pieces;
    if (!shape.Rings.empty())
        Cut(shape, polygon, BoundingBox(shape), maxPoints, minCell, pieces);
    return pieces;
}
