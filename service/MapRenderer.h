#pragma once

#include "service/MapData.h"
#include "service/Mercator.h"
#include "service/StaticMapRequest.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

#include <vector>

// The credit every picture carries, in its bottom-right corner.
QString MapCredit();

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

QByteArray EncodePng(const QImage &image);
