#pragma once

#include "mapdata/MapData.h"

#include <vector>

// Preparing shapes for the data file: continuous longitudes across the antimeridian,
// rings around a pole closed along it, and cutting into pieces small enough that a
// view reads only what it touches.

// Makes the longitudes of a ring continuous (no jump of more than 180 degrees between
// neighbours). A ring that goes once around a pole comes back 360 degrees from where it
// started; a closed one is then closed along the pole, so that it fills the cap.
void UnwrapRing(TGeoRing &ring, bool closed);

// Unwraps every ring of a shape, then moves the whole shape by a multiple of 360
// degrees so that its first ring starts west at or east of -180 and holes stay beside
// their outer ring. Rings left with no area (polygons) or no length (lines) are dropped.
void UnwrapShape(TGeoShape &shape, bool polygon);

TGeoBox BoundingBox(const TGeoShape &shape);

// Cuts a shape into pieces of at most `maxPoints` points each (or at most a cell of
// `minCell` degrees across), by halving its box until each half is small enough.
// Polygons are clipped ring by ring, which keeps even-odd filling right inside each
// piece; lines are split where they cross a cut.
std::vector<TGeoShape> CutShape(
    const TGeoShape &shape, bool polygon, std::size_t maxPoints, double minCell);
