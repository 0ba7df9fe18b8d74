#pragma once

#include "common/Mercator.h"
#include "mapdata/MapData.h"
#include "service/StaticMapRequest.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>

#include <vector>

// The credit every picture carries, in its bottom-right corner; OpenStreetMap is
// named when the picture draws street data.
QString MapCredit(bool streets = false);

const QColor WaterColor(0xaa, 0xd3, 0xdf);
const QColor LandColor(0xf2, 0xef, 0xe9);

// Draws static maps from the service's data: water, land, lakes, rivers, country
// borders, places with their names, the markers and the credit. Safe to use from
// several threads at once when the data is.
class TMapRenderer
{
public:
    explicit TMapRenderer(const TMapData &data);

    QImage Render(const TMapView &view, const std::vector<TMarker> &markers) const;

private:
    const TMapData &FData;
};

// A ring in pixels (its longitudes moved by `shift` degrees), without the points that
// move less than about half a pixel. With `ordinates`, the MercatorOrdinate of each of
// its points, their latitudes are not projected again.
QPolygonF ProjectRing(const TGeoRing &ring, const TViewProjection &projection, double shift,
    bool closed, const double *ordinates = nullptr);

// A place name where the picture shows it.
struct TPlacedLabel
{
    QPointF Dot;
    QRectF TextBox;
    QString Name;
    int Rank = 0; // 0 for cities of a million and more, 1 from 100,000, 2 below
};

// The names the picture carries, most populous first: each at the first of four
// positions around its dot (right, left, above, below) that lies inside the picture and
// meets nothing in taken; a name with no such position, or whose dot lies under a name
// already placed, is left out. Placed names and their dots are added to taken.
std::vector<TPlacedLabel> PlaceLabels(
    const TMapData &data, const TViewProjection &projection, std::vector<QRectF> &taken);
