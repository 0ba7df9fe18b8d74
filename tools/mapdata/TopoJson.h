#pragma once

#include "mapdata/MapData.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <vector>

// A TopoJSON topology: shared arcs (quantised and delta-encoded, or plain) and the
// objects made of them. Coordinates come out as read, not yet unwrapped.
class TTopology
{
public:
    // Throws ERavelinError when the text is not a topology this reader understands.
    explicit TTopology(const QByteArray &json);

    // One shape per polygon (a MultiPolygon gives several) of every geometry of the
    // object, in the order of the source.
    std::vector<TGeoShape> Polygons(const QString &object) const;
    // The arcs that rings of two different geometries of the object run along:
    // the borders between countries. One line each, in arc order.
    std::vector<TGeoRing> SharedArcs(const QString &object) const;

private:
    using TRingArcs = std::vector<int>;
    using TPolygonArcs = std::vector<TRingArcs>;
    using TGeometryArcs = std::vector<TPolygonArcs>;

    TGeoRing Ring(const TRingArcs &arcs) const;
    const std::vector<TGeometryArcs> &Object(const QString &name) const;

    std::vector<TGeoRing> FArcs;
    QHash<QString, std::vector<TGeometryArcs>> FObjects;
};
