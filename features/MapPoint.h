#pragma once

#include <QString>

#include <memory>
#include <vector>

// One place found by the geocoder. Conventions of the whole program: answers give
// "longitude,latitude"; requests and the screen take latitude first.
struct TMapPoint
{
    double Latitude = 0;
    double Longitude = 0;
    QString Address;
};

// The places of one search, in the order of the answer. The list owns its points; an
// empty slot is allowed and is passed over by whoever reads the list.
using TPointList = std::vector<std::unique_ptr<TMapPoint>>;
