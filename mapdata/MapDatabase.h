#pragma once

#include "mapdata/MapData.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct TPlaceOrderKeys;

// The work one search may do, in SQLite virtual-machine steps (a few milliseconds);
// past it the search ends with what it has found.
constexpr std::int64_t SearchBudgetSteps = 60'000;
// A word matches as a prefix only while it stands for at most this many words of an
// index; a more common beginning matches as a whole word.
constexpr int MaxPrefixExpansions = 300;

// What a search cost: virtual-machine steps (in the progress handler's counts),
// database pages read, and the prefix expansions whose merging inside the full-text
// index no step counts.
struct TSearchWork
{
    std::int64_t Steps = 0;
    std::int64_t Pages = 0;
    std::int64_t Expansions = 0; // index words that the prefix words stood for
};

// The service's data file (built by ravelin-mapdata), opened read-only. Safe to use
// from several threads at once: each call borrows a connection of its own from a pool.
// The shapes and the street-level things are read whole on first use and kept in
// memory, unpacked, so that a render does not unpack them from SQLite each time; they
// take about 16 bytes a point.
class TMapDatabase final : public TMapData, public TPlaceIndex
{
public:
    // Throws ERavelinError when the file is missing, unreadable or of another format.
    explicit TMapDatabase(const QString &fileName);
    ~TMapDatabase() override;

    std::vector<TGeoShape> Shapes(TMapLayer layer, const TGeoBox &box, int zoom) const override;
    void ForEachShape(TMapLayer layer, const TGeoBox &box, int zoom,
        const std::function<void(const TGeoShape &)> &visit) const override;
    // A box reaching past the antimeridian also takes the places beyond it, with their
    // longitudes moved into the box's range.
    std::vector<TMapLabel> Labels(const TGeoBox &box, int limit) const override;
    std::vector<TStreetFeature> StreetFeatures(const TGeoBox &box, int zoom) const override;
    std::vector<THouseNumber> HouseNumbers(const TGeoBox &box, int limit) const override;

    // Houses first (a house number and the street's words, in any order, with the
    // locality's where given), then streets, then places; at most `limit` in all.
    std::vector<TFoundPlace> FindPlaces(
        const QString &query, bool preferRussia, int limit) const override;
    // The same, giving the work it did in SQLite steps: each search stops at a budget of
    // a few milliseconds' work, whatever the text.
    std::vector<TFoundPlace> FindPlaces(
        const QString &query, bool preferRussia, int limit, TSearchWork *work) const;
    // The nearest address within 50 m and the nearest named street within 150 m, then
    // the settlement the point is in or nearest to (a city even where one of its
    // districts is nearer), then that district when the point is near it, then the
    // region, then the country. Nothing at sea or in a wilderness far from any place.
    std::vector<TFoundPlace> PlacesAt(double lat, double lon) const override;

private:
    struct TConnection;
    class TLease;
    struct TLayerShapes;
    struct TStoredStreets;

    const std::vector<TLayerShapes> &StoredShapes() const;
    const TStoredStreets &StoredStreets() const;
    const TPlaceOrderKeys &PlaceOrderKeys() const;

    std::unique_ptr<TConnection> Take() const;
    void Give(std::unique_ptr<TConnection> connection) const;

    QString FFileName;
    mutable std::mutex FPoolMutex;
    mutable std::vector<std::unique_ptr<TConnection>> FIdle;
    mutable std::once_flag FShapesRead;
    // By layer, each in the order of the shapes' ids; written once, under FShapesRead.
    mutable std::vector<TLayerShapes> FShapes;
    mutable std::once_flag FStreetsRead;
    mutable std::unique_ptr<TStoredStreets> FStreets; // written once, under FStreetsRead
    mutable std::once_flag FPlaceKeysRead;
    mutable std::unique_ptr<TPlaceOrderKeys> FPlaceKeys; // written once, under FPlaceKeysRead
};
