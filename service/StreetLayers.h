#pragma once

#include "common/Mercator.h"
#include "mapdata/MapData.h"

#include <QPainter>
#include <QRectF>

#include <vector>

// The lowest zoom that shows street-level data.
constexpr int StreetMinZoom = 11;
// Street names from this zoom, house numbers from the next one.
constexpr int StreetNameZoom = 14;
constexpr int HouseNumberZoom = 17;

// The width of a road's fill at a zoom, in pixels; its casing is wider.
double RoadWidth(TStreetKind kind, int zoom);

// Street-level layers of one picture, in the order established map styles draw them:
// land use, water, buildings, roads by class (casings under fills, tunnels under
// everything, bridges over it), railways; then the names along roads and the house
// numbers, placed clear of each other and of what is already taken.
class TStreetLayers
{
public:
    TStreetLayers(const TMapData &data, const TViewProjection &projection);

    // True when the picture shows street data; the map then credits OpenStreetMap.
    bool Present() const noexcept { return !FFeatures.empty(); }

    void DrawShapes(QPainter &painter) const;
    // Names along their roads and house numbers, each kept clear of `taken`; the boxes
    // of what was drawn are added to it.
    void DrawLabels(QPainter &painter, std::vector<QRectF> &taken) const;

private:
    void DrawRoads(QPainter &painter, int pass) const;
    void DrawRoadNames(QPainter &painter, std::vector<QRectF> &taken) const;
    void DrawHouseNumbers(QPainter &painter, std::vector<QRectF> &taken) const;

    const TMapData &FData;
    const TViewProjection &FProjection;
    std::vector<TStreetFeature> FFeatures;
};
