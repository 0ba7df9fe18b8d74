/*
 * Turns shapes and the places' ordering keys into flat little-endian bytes and back, and measures
 * distances on the globe. Each pack function has an unpack function that reads the fields in the
 * same order, so the two must change together. Unpacking checks counts against the bytes at hand
 * before it allocates, and gives nothing for data that does not fit.
 */
#include "mapdata/MapDataFormat.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// 180 degrees becomes 180,000,000, while 32 bits hold about 2,147 degrees either way, which leaves
// room for longitudes unwrapped past 180.
constexpr double Units = 1e6;

void PutWord(QByteArray &out, std::int32_t value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

} // namespace

// The haversine formula. Longitudes need no wrapping first, as the squared sine repeats every 360
// degrees: from 179 to -179 the difference of -358 counts as 2.
double DistanceKm(double lat1, double lon1, double lat2, double lon2)
{
    constexpr double Radians = M_PI / 180;
    constexpr double EarthRadiusKm = 6371.0;
    const double dLat = (lat2 - lat1) * Radians;
    const double dLon = (lon2 - lon1) * Radians;
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2)
        + std::cos(lat1 * Radians) * std::cos(lat2 * Radians) * std::sin(dLon / 2)
            * std::sin(dLon / 2);
    // Rounding can take the root just above 1 for opposite points, where asin would give NaN.
    return 2 * EarthRadiusKm * std::asin(std::min(1.0, std::sqrt(a)));
}

// One ring of two points takes 4 + 4 + 2 * 8 = 24 bytes, longitude before latitude.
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
    // Every ring needs at least its own 4-byte count, so a corrupt count is refused before the
    // resize. With 24 bytes, 20 are left here and at most 5 rings pass.
    if (!take(ringCount) || ringCount < 0 || ringCount > (size - at) / 4)
        return std::nullopt;
    TGeoShape shape;
    shape.Rings.resize(std::size_t(ringCount));
    for (TGeoRing &ring : shape.Rings) {
        std::int32_t pointCount = 0;
        // A point takes 8 bytes. This check is why the results of take can be ignored in the loop
        // below.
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

// Must be called with rising, distinct ids, as Find searches by halves. Adding "abc" and "ab",
// then "de" and "", gives the ends 3, 5, 7, 7.
void TPlaceOrderKeys::Add(std::int64_t id, std::int64_t population, bool russian,
    std::string_view nameKey, std::string_view latinKey)
{
    Ids.push_back(id);
    Populations.push_back(population);
    Russian.push_back(russian);
    for (const std::string_view key : { nameKey, latinKey }) {
        Keys.append(key);
        KeyEnds.push_back(std::uint32_t(Keys.size()));
    }
}

std::optional<std::size_t> TPlaceOrderKeys::Find(std::int64_t id) const
{
    const auto it = std::lower_bound(Ids.begin(), Ids.end(), id);
    if (it == Ids.end() || *it != id)
        return std::nullopt;
    return std::size_t(it - Ids.begin());
}

// The key starts where the previous place's Latin key ends. The index must be one of a held place,
// and the view lasts only while Keys is unchanged.
std::string_view TPlaceOrderKeys::NameKey(std::size_t index) const
{
    const std::size_t begin = index == 0 ? 0 : KeyEnds[2 * index - 1];
    return std::string_view(Keys).substr(begin, KeyEnds[2 * index] - begin);
}

std::string_view TPlaceOrderKeys::LatinKey(std::size_t index) const
{
    const std::size_t begin = KeyEnds[2 * index];
    return std::string_view(Keys).substr(begin, KeyEnds[2 * index + 1] - begin);
}

QByteArray PackPlaceOrderKeys(const TPlaceOrderKeys &keys)
{
    QByteArray out;
    // The argument's type sets the width written, so the cast of the count to 32 bits below is
    // part of the format.
    const auto put = [&](auto value) {
        char bytes[sizeof(value)];
        qToLittleEndian(value, bytes);
        out.append(bytes, qsizetype(sizeof(value)));
    };
    put(std::uint32_t(keys.Ids.size()));
    for (const std::int64_t id : keys.Ids)
        put(id);
    for (const std::int64_t population : keys.Populations)
        put(population);
    for (const bool russian : keys.Russian)
        out.append(char(russian ? 1 : 0));
    for (const std::uint32_t end : keys.KeyEnds)
        put(end);
    out.append(keys.Keys.data(), qsizetype(keys.Keys.size()));
    return out;
}

std::optional<TPlaceOrderKeys> UnpackPlaceOrderKeys(const char *data, qsizetype size)
{
    if (size < 4)
        return std::nullopt;
    const std::size_t count = qFromLittleEndian<std::uint32_t>(data);
    // 8 + 8 + 1 + 2 * 4 bytes a place before the keys.
    const std::size_t fixed = 4 + count * 25;
    // Two places need 4 + 2 * 25 = 54 bytes; whatever follows is key text, whose length is not
    // stored.
    if (std::size_t(size) < fixed)
        return std::nullopt;
    TPlaceOrderKeys keys;
    const char *at = data + 4;
    keys.Ids.resize(count);
    for (std::int64_t &id : keys.Ids) {
        id = qFromLittleEndian<std::int64_t>(at);
        at += 8;
    }
    keys.Populations.resize(count);
    for (std::int64_t &population : keys.Populations) {
        population = qFromLittleEndian<std::int64_t>(at);
        at += 8;
    }
    keys.Russian.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        keys.Russian[i] = *at++ != 0;
    keys.KeyEnds.resize(2 * count);
    for (std::uint32_t &end : keys.KeyEnds) {
        end = qFromLittleEndian<std::uint32_t>(at);
        at += 4;
    }
    keys.Keys.assign(at, std::size_t(size) - fixed);
    // Find relies on the ids rising without repeats, and the key look-ups subtract one end from
    // the next, so the ends must not fall.
    if (!std::is_sorted(keys.Ids.begin(), keys.Ids.end())
        || std::adjacent_find(keys.Ids.begin(), keys.Ids.end()) != keys.Ids.end()
        || !std::is_sorted(keys.KeyEnds.begin(), keys.KeyEnds.end())
        || (!keys.KeyEnds.empty() && keys.KeyEnds.back() != keys.Keys.size()))
        return std::nullopt;
    return keys;
}
