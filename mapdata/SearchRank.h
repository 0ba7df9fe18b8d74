#pragma once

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

// Adds search_rank and place_quality (how well a place's names match, for the order of
// the place search) to a connection; throws ERavelinError when its SQLite has no FTS5.
void AddSearchFunctions(sqlite3 *db);
