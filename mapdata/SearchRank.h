#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// search_rank(index, hits): FTS5's bm25, computed as FTS5 computes it (the same scores,
// so the same order), but given the number of rows each phrase of the match is in where
// the caller knows it. bm25 itself counts them with a pass over every row of each phrase,
// which for a common word such as a town's name costs most of a search. hits is a
// std::vector<std::int64_t> bound with BindPointer under PhraseHitsType, one count a
// phrase in the order of the match expression, UnknownHits (or none) where not known;
// without it the function is bm25.
constexpr const char *PhraseHitsType = "ravelin-phrase-hits";
constexpr std::int64_t UnknownHits = -1;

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

    // The index of the place, or nothing.
    std::optional<std::size_t> Find(std::int64_t id) const;
    std::string_view NameKey(std::size_t index) const;
    std::string_view LatinKey(std::size_t index) const;
};
constexpr const char *PlaceOrderKeysType = "ravelin-place-order-keys";

// place_quality(place_names, keys, query): how well a place matches the words of a query
// (joined by spaces), keys a TPlaceOrderKeys bound with BindPointer under
// PlaceOrderKeysType: 0 where a name is the query or the query's first words, 1 where a
// name begins with the query, 2 where every phrase of the match is in the names (the
// index's first two columns), 3 where only the context holds some.
//
// Adds search_rank and place_quality to a connection; throws ERavelinError when its SQLite has no
// FTS5.
void AddSearchFunctions(sqlite3 *db);
