#pragma once

#include "mapdata/MapDataFormat.h"

#include <sqlite3.h>

#include <cstdint>

// search_rank(index, hits): FTS5's bm25, computed as FTS5 computes it (the same scores,
// so the same order), but given the number of rows each phrase of the match is in where
// the caller knows it. bm25 itself counts them with a pass over every row of each phrase,
// which for a common word such as a town's name costs most of a search. hits is a
// std::vector<std::int64_t> bound with BindPointer under PhraseHitsType, one count a
// phrase in the order of the match expression, UnknownHits (or none) where not known;
// without it the function is bm25.
constexpr const char *PhraseHitsType = "ravelin-phrase-hits";
constexpr std::int64_t UnknownHits = -1;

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
