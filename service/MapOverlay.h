#pragma once

#include "common/Mercator.h"
#include "service/StaticMapRequest.h"

#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <vector>

// What every picture carries over its map, whatever drew the map: the markers and the
// credit in the bottom-right corner. The rendered maps and the maps stitched from tiles
// share it, so that markers look and sit the same on both.
class TMapOverlay
{
public:
    TMapOverlay(const TViewProjection &projection, std::vector<TMarker> markers, QString credit);

    // The credit's box and each marker's, for labels to keep clear of.
    std::vector<QRectF> Boxes() const;
    // Draws the markers in their order, then the credit.
    void Draw(QPainter &painter) const;

private:
    std::vector<TMarker> FMarkers;
    std::vector<QPointF> FTips;
    QString FCredit;
    QRectF FCreditBox;
};
