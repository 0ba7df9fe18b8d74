#pragma once

#include "mapdata/MapData.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <algorithm>
#include <map>
#include <vector>

// Small in-memory stand-ins for the service's data, so that the tests do not need the
// data file. Shapes are filtered by their bounding boxes, as the real data is.

inline TGeoShape RectangleShape(double west, double south, double east, double north)
{
    return TGeoShape { { TGeoRing { { .Lon = west, .Lat = south }, { .Lon = east, .Lat = south },
        { .Lon = east, .Lat = north }, { .Lon = west, .Lat = north },
        { .Lon = west, .Lat = south } } } };
}

inline TGeoShape LineShape(std::vector<TGeoPoint> points)
{
    return TGeoShape { { TGeoRing(std::move(points)) } };
}

class TFakeMapData : public TMapData
{
public:
    static bool Meets(const TGeoShape &shape, const TGeoBox &box)
    {
        TGeoBox extent { 1e9, 1e9, -1e9, -1e9 };
        for (const TGeoRing &ring : shape.Rings)
            for (const TGeoPoint &point : ring) {
                extent.West = std::min(extent.West, point.Lon);
                extent.East = std::max(extent.East, point.Lon);
                extent.South = std::min(extent.South, point.Lat);
                extent.North = std::max(extent.North, point.Lat);
            }
        return extent.West <= box.East && extent.East >= box.West && extent.South <= box.North
            && extent.North >= box.South;
    }

    std::map<TMapLayer, std::vector<TGeoShape>> Layers;
    std::vector<TMapLabel> Places;
    std::vector<TStreetFeature> Streets; // every one shown from zoom 11 on
    std::vector<THouseNumber> Houses;

    std::vector<TGeoShape> Shapes(TMapLayer layer, const TGeoBox &box, int) const override
    {
        std::vector<TGeoShape> found;
        const auto it = Layers.find(layer);
        if (it == Layers.end())
            return found;
        for (const TGeoShape &shape : it->second)
            if (Meets(shape, box))
                found.push_back(shape);
        return found;
    }

    std::vector<TStreetFeature> StreetFeatures(const TGeoBox &box, int zoom) const override
    {
        std::vector<TStreetFeature> found;
        if (zoom < 11)
            return found;
        for (const TStreetFeature &feature : Streets)
            if (Meets(feature.Shape, box))
                found.push_back(feature);
        return found;
    }

    std::vector<THouseNumber> HouseNumbers(const TGeoBox &box, int limit) const override
    {
        std::vector<THouseNumber> found;
        for (const THouseNumber &house : Houses)
            if (house.Lon >= box.West && house.Lon <= box.East && house.Lat >= box.South
                && house.Lat <= box.North && found.size() < std::size_t(limit))
                found.push_back(house);
        return found;
    }

    std::vector<TMapLabel> Labels(const TGeoBox &box, int limit) const override
    {
        std::vector<TMapLabel> found;
        for (const TMapLabel &place : Places)
            if (place.Lon >= box.West && place.Lon <= box.East && place.Lat >= box.South
                && place.Lat <= box.North)
                found.push_back(place);
        std::stable_sort(found.begin(), found.end(),
            [](const TMapLabel &a, const TMapLabel &b) { return a.Population > b.Population; });
        if (found.size() > static_cast<std::size_t>(limit))
            found.resize(static_cast<std::size_t>(limit));
        return found;
    }
};

// Answers every search with the places whose Locality starts with the query (no other
// normalisation), every point with PointPlaces; remembers what it was asked.
class TFakePlaceIndex : public TPlaceIndex
{
public:
    std::vector<TFoundPlace> Places;
    std::vector<TFoundPlace> PointPlaces;

    struct TSearch
    {
        QString Query;
        bool PreferRussia = false;
        int Limit = 0;
    };

    std::vector<TFoundPlace> FindPlaces(
        const QString &query, bool preferRussia, int limit) const override
    {
        {
            QMutexLocker lock(&FMutex);
            FSearches.push_back({ query, preferRussia, limit });
        }
        std::vector<TFoundPlace> found;
        for (const TFoundPlace &place : Places)
            if (!query.isEmpty() && place.Locality.startsWith(query, Qt::CaseInsensitive))
                found.push_back(place);
        return found;
    }

    std::vector<TFoundPlace> PlacesAt(double, double) const override { return PointPlaces; }

    std::vector<TSearch> Searches() const
    {
        QMutexLocker lock(&FMutex);
        return FSearches;
    }

private:
    mutable QMutex FMutex;
    mutable std::vector<TSearch> FSearches;
};

// Places for the answers: a city, its district and region and country, all Russian.
inline TFoundPlace FoundPlace(const QString &locality, const QString &area, double lat, double lon)
{
    TFoundPlace place;
    place.CountryCode = QStringLiteral("RU");
    place.CountryName = QStringLiteral("Россия");
    place.AdministrativeArea = area;
    place.Locality = locality;
    QStringList parts;
    for (const QString &part : { locality, area, place.CountryName })
        if (!part.isEmpty())
            parts.append(part);
    place.Address = parts.join(QStringLiteral(", "));
    place.Lat = lat;
    place.Lon = lon;
    place.Box = TGeoBox { lon - 0.5, lat - 0.3, lon + 0.5, lat + 0.3 };
    return place;
}
