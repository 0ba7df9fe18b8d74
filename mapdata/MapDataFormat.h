#pragma once

#include "mapdata/MapData.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the data builder and the service agree on about the data file beyond its
// table names: the format version, how shapes are packed and which detail they have.

// Kept in the file's user_version; a file of another version is refused.
constexpr int MapDataFormatVersion = 4;

// The detail a shape belongs to. Lakes and rivers come at one scale, shown at all zooms.
enum class TShapeDetail {
    Coarse = 0, // 1:50m, below zoom 5
    Fine = 1, // 1:10m, zoom 5 and above
    Any = 2,
};

constexpr int FineDetailZoom = 5;

// The words of a full-text index, for what a prefix stands for and how common a word is:
// a table (term TEXT PRIMARY KEY, ord INTEGER, hits0, hits1, hits2) WITHOUT ROWID, where
// ord numbers the terms in their order from 0 and hitsK is the number of rows whose
// columns of Filters[K] hold the term (NULL past the last filter).
struct TSearchTermTable
{
    const char *Table;
    const char *Index;
    std::array<const char *, 3> Filters;
};
enum TSearchIndex { PlaceSearchIndex = 0, AddressSearchIndex = 1, StreetSearchIndex = 2 };
inline constexpr TSearchTermTable SearchTermTables[] = {
    { "place_terms", "place_names", { nullptr, nullptr, nullptr } },
    { "address_terms", "address_names", { "{street context}", "street", "number" } },
    { "street_terms", "street_names", { "{name context}", "name", nullptr } },
};

// Bits of a street-level feature's flags.
constexpr int StreetBridgeFlag = 1;
constexpr int StreetTunnelFlag = 2;

// The great-circle distance between two points, in kilometres.
double DistanceKm(double lat1, double lon1, double lat2, double lon2);

// Rings as little-endian 32-bit counts and coordinates in millionths of a degree.
QByteArray PackShape(const TGeoShape &shape);
// Nothing when the bytes are not a packed shape.
std::optional<TGeoShape> UnpackShape(const char *data, qsizetype size);

// What the place search orders places by, for every place of the file, in the order of
// their ids: read whole once, so that a search of a common word ranks its thousands of
// places without reading each one's row.
struct TPlaceOrderKeys
{
    std::vector<std::int64_t> Ids;
    std::vector<std::int64_t> Populations;
    std::vector<bool> Russian;
    // Two a place, into Keys: where its name key ends, then where its Latin key ends.
    std::vector<std::uint32_t> KeyEnds;
    std::string Keys; // UTF-8, as the places' name_key and latin_key

    void Add(std::int64_t id, std::int64_t population, bool russian, std::string_view nameKey,
        std::string_view latinKey);
    // The index of the place, or nothing.
    std::optional<std::size_t> Find(std::int64_t id) const;
    std::string_view NameKey(std::size_t index) const;
    std::string_view LatinKey(std::size_t index) const;
};
// The one row of the table place_order_keys(keys BLOB): the place count (32 bits), then
// the ids and the populations (64 bits each), a byte a place for Russia, the key ends
// (32 bits each) and the keys' bytes, little-endian. Nothing when the bytes are not
// such keys (ids out of order, ends past the keys).
QByteArray PackPlaceOrderKeys(const TPlaceOrderKeys &keys);
std::optional<TPlaceOrderKeys> UnpackPlaceOrderKeys(const char *data, qsizetype size);
