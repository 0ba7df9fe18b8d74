#pragma once

// A point and a box on the globe, in degrees. Longitudes may run past -180 or 180 where a
// shape or a view is unwrapped across the antimeridian.

struct TGeoPoint
{
    double Lon = 0;
    double Lat = 0;
};

struct TGeoBox
{
    double West = 0;
    double South = 0;
    double East = 0;
    double North = 0;
};
