#include "mapdata/MapDataFormat.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr double Units = 1e6;

void PutWord(QByteArray &out, std::int32_t value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

} // namespace

double DistanceKm(double lat1, double lon1, double lat2, double lon2)
{
    constexpr double Radians = M_PI / 180;
    constexpr double EarthRadiusKm = 6371.0;
    const double dLat = (lat2 - lat1) * Radians;
    const double dLon = (lon2 - lon1) * Radians;
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2)
        + std::cos(lat1 * Radians) * std::cos(lat2 * Radians) * std::sin(dLon / 2)
            * std::sin(dLon / 2);
    return 2 * EarthRadiusKm * std::asin(std::min(1.0, std::sqrt(a)));
}

QByteArray PackShape(const TGeoShape &shape)
{
    QByteArray out;
    PutWord(out, std::int32_t(shape.Rings.size()));
    for (const TGeoRing &ring : shape.Rings) {
        PutWord(out, std::int32_t(ring.size()));
        for (const TGeoPoint &p : ring) {
            PutWord(out, std::int32_t(std::lround(p.Lon * Units)));
            PutWord(out, std::int32_t(std::lround(p.Lat * Units)));
        }
    }
    return out;
}

std::optional<TGeoShape> UnpackShape(const char *data, qsizetype size)
{
    qsizetype at = 0;
    const auto take = [&](std::int32_t &value) {
        if (size - at < 4)
            return false;
        value = qFromLittleEndian<std::int32_t>(data + at);
        at += 4;
        return true;
    };
    std::int32_t ringCount = 0;
    if (!take(ringCount) || ringCount < 0 || ringCount > (size - at) / 4)
        return std::nullopt;
    TGeoShape shape;
    shape.Rings.resize(std::size_t(ringCount));
    for (TGeoRing &ring : shape.Rings) {
        std::int32_t pointCount = 0;
        if (!take(pointCount) || pointCount < 0 || pointCount > (size - at) / 8)
            return std::nullopt;
        ring.resize(std::size_t(pointCount));
        for (TGeoPoint &p : ring) {
            std::int32_t lon = 0;
            std::int32_t lat = 0;
            take(lon);
            take(lat);
            p = { .Lon = lon / Units, .Lat = lat / Units };
        }
    }
    if (at != size)
        return std::nullopt;
    return shape;
}
