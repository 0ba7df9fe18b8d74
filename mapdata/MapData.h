#pragma once

#include "common/GeoPoint.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// What the renderer reads from the service's data. Longitudes of a shape are
// unwrapped: a ring that crosses the antimeridian runs on past 180 (or below -180)
// instead of jumping, so the renderer draws copies shifted by 360 degrees.

using TGeoRing = std::vector<TGeoPoint>;

// The latitudes of a shape's points on the projection's own scale (MercatorOrdinate),
// worked out by the first picture that draws a shape held in memory and kept with it for
// the pictures after, shared by the threads that draw it. A shape copied, or assigned
// to, starts without them.
class TKeptOrdinates
{
public:
    using TOrdinates = std::vector<std::vector<double>>; // ring by ring, point by point

    TKeptOrdinates() = default;
    TKeptOrdinates(const TKeptOrdinates &) noexcept { }
    TKeptOrdinates &operator=(const TKeptOrdinates &) noexcept
    {
        delete FOrdinates.exchange(nullptr);
        return *this;
    }
    ~TKeptOrdinates() { delete FOrdinates.load(); }

    // The kept ordinates, if any: they last as long as the shape is neither changed nor
    // gone.
    const TOrdinates *Get() const noexcept { return FOrdinates.load(std::memory_order_acquire); }
    // Keeps these unless another thread kept its own first; the ones kept.
    const TOrdinates *Keep(std::unique_ptr<const TOrdinates> ordinates) const noexcept
    {
        const TOrdinates *kept = nullptr;
        if (FOrdinates.compare_exchange_strong(kept, ordinates.get(), std::memory_order_acq_rel))
            return ordinates.release();
        return kept;
    }

private:
    mutable std::atomic<const TOrdinates *> FOrdinates { nullptr };
};

// A polygon is its rings (outer and holes, filled even-odd); a line is one ring, not closed.
struct TGeoShape
{
    std::vector<TGeoRing> Rings;
    TKeptOrdinates Ordinates {};
};

enum class TMapLayer {
    Land, // polygons
    Lakes, // polygons
    Borders, // lines between countries
    Rivers, // lines
};

struct TMapLabel
{
    QString Name; // Russian where known
    double Lat = 0;
    double Lon = 0;
    std::int64_t Population = 0;
};

// Street-level things from OpenStreetMap: areas first, then lines, in the order a
// map draws them. The values are stored in the data file.
enum class TStreetKind {
    Water = 0,
    Park = 1,
    Forest = 2,
    Grass = 3,
    Residential = 4,
    Industrial = 5,
    Cemetery = 6,
    Farmland = 7,
    Building = 8,
    River = 20,
    Canal = 21,
    Stream = 22,
    Railway = 30,
    Motorway = 40,
    Trunk = 41,
    Primary = 42,
    Secondary = 43,
    Tertiary = 44,
    Street = 45, // residential, unclassified, living street
    Service = 46,
    Path = 47, // footway, cycleway, path, steps, track, pedestrian
};

constexpr bool IsStreetArea(TStreetKind kind)
{
    return kind <= TStreetKind::Building;
}

constexpr bool IsRoad(TStreetKind kind)
{
    return kind >= TStreetKind::Motorway;
}

struct TStreetFeature
{
    TStreetKind Kind = TStreetKind::Street;
    QString Name; // of a road or a waterway; Russian where known
    bool Bridge = false;
    bool Tunnel = false;
    TGeoShape Shape; // an area's rings, or a line
};

struct THouseNumber
{
    QString Number;
    double Lat = 0;
    double Lon = 0;
};

class TMapData
{
public:
    virtual ~TMapData() = default;

    // The shapes of a layer whose bounding box meets the box (in the same unwrapped
    // longitudes), at the detail that suits the zoom level.
    virtual std::vector<TGeoShape> Shapes(TMapLayer layer, const TGeoBox &box, int zoom) const = 0;
    // The same shapes, in the same order, handed to visit one at a time: data that holds
    // its shapes in memory lends them instead of copying.
    virtual void ForEachShape(TMapLayer layer, const TGeoBox &box, int zoom,
        const std::function<void(const TGeoShape &)> &visit) const
    {
        for (const TGeoShape &shape : Shapes(layer, box, zoom))
            visit(shape);
    }
    // Places inside the box, most populous first, at most `limit` of them.
    virtual std::vector<TMapLabel> Labels(const TGeoBox &box, int limit) const = 0;
    // The street-level things whose box meets the box and that show at the zoom, in
    // the order they were imported. None where the data has no streets.
    virtual std::vector<TStreetFeature> StreetFeatures(const TGeoBox &box, int zoom) const
    {
        (void)box;
        (void)zoom;
        return {};
    }
    // Address points inside the box, at most `limit` of them.
    virtual std::vector<THouseNumber> HouseNumbers(const TGeoBox &box, int limit) const
    {
        (void)box;
        (void)limit;
        return {};
    }
};

// One place of a geocoder answer, names in Russian where known.
struct TFoundPlace
{
    QString Address; // "Place, Region, Country"
    QString CountryCode; // ISO 3166-1 alpha-2, "RU"
    QString CountryName;
    QString AdministrativeArea; // the region; empty for a country
    QString Locality; // the settlement; empty for a region or a country
    QString Thoroughfare; // the street of a street or house answer
    QString Premise; // the house number of a house answer
    double Lat = 0;
    double Lon = 0;
    TGeoBox Box; // the extent to show it in
};

class TPlaceIndex
{
public:
    virtual ~TPlaceIndex() = default;

    // Places whose names match the query (case-insensitive, "ё" as "е", street-type
    // words such as "улица" dropped), Russian ones first when preferRussia, then by match
    // quality and population; at most `limit`. An empty normalised query finds nothing.
    virtual std::vector<TFoundPlace> FindPlaces(
        const QString &query, bool preferRussia, int limit) const = 0;
    // What lies at a point, from the most specific to the least: the nearest place (a
    // city district where one is near, then its city), the region, the country.
    virtual std::vector<TFoundPlace> PlacesAt(double lat, double lon) const = 0;
};
