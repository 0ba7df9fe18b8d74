/*
 * Supplies two scoring functions that FTS5 calls for rows of a match. AddSearchFunctions obtains
 * the FTS5 API through a query and registers both on one connection. SearchRank needs totals over
 * the whole index, so RankData gathers them at the first row and leaves them with FTS5 for the
 * later rows. PlaceQuality keeps nothing between rows: it compares the query with keys bound by
 * the caller and turns to the phrase positions only when no key settles the class. Failed FTS5
 * calls are reported as SQLite errors on the function's context.
 */
#include "mapdata/SearchRank.h"

#include "common/RavelinError.h"
#include "mapdata/Sqlite.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// What search_rank keeps for one run of a statement.
struct TRankData
{
    // One weight a phrase, in the order of the match expression; constant during a run.
    std::vector<double> Idf;
    // Occurrences in the current row, by phrase. Kept between rows to reuse the allocation, so
    // SearchRank must zero it each time.
    std::vector<double> Frequency;
    double AverageSize = 0;
};

// Called by xQueryPhrase for each row holding the phrase; any result but SQLITE_OK would end the
// count early.
int CountRow(const Fts5ExtensionApi *, Fts5Context *, void *rows)
{
    ++*static_cast<sqlite3_int64 *>(rows);
    return SQLITE_OK;
}

// Sets data to the figures of this run, building them on the first call. FTS5 owns them
// afterwards, so callers must not delete them.
int RankData(
    const Fts5ExtensionApi *api, Fts5Context *fts, sqlite3_value *hitsValue, TRankData *&data)
{
    // The 0 leaves the data with FTS5; another value would detach it, and the next row would have
    // to build it again.
    data = static_cast<TRankData *>(api->xGetAuxdata(fts, 0));
    if (data)
        return SQLITE_OK;
    // The pointer comes back null unless it was bound under this very type name; then every phrase
    // is counted here.
    const auto *known = hitsValue ? static_cast<const std::vector<std::int64_t> *>(
                            sqlite3_value_pointer(hitsValue, PhraseHitsType))
                                  : nullptr;
    auto fresh = std::make_unique<TRankData>();
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    int code = api->xRowCount(fts, &rows);
    if (code == SQLITE_OK)
        code = api->xColumnTotalSize(fts, -1, &tokens);
    fresh->AverageSize = double(tokens) / double(rows);
    const int phrases = api->xPhraseCount(fts);
    // Counts for another number of phrases belong to another expression.
    if (known && known->size() != std::size_t(phrases))
        known = nullptr;
    for (int i = 0; code == SQLITE_OK && i < phrases; ++i) {
        sqlite3_int64 hits = known ? (*known)[std::size_t(i)] : UnknownHits;
        // A negative count stands for unknown, and costs a pass over the phrase's rows.
        if (hits < 0) {
            hits = 0;
            code = api->xQueryPhrase(fts, i, &hits, &CountRow);
        }
        // With 1000 rows, a phrase in 10 weighs ln(990.5 / 10.5), about 4.55. One in 600 would
        // come out negative, and a match would then worsen the score, so it gets 1e-6 instead.
        const double idf = std::log((double(rows - hits) + 0.5) / (double(hits) + 0.5));
        fresh->Idf.push_back(idf <= 0.0 ? 1e-6 : idf);
    }
    if (code != SQLITE_OK)
        return code;
    fresh->Frequency.resize(fresh->Idf.size());
    data = fresh.get();
    // Ownership passes with this call. On failure FTS5 runs the deleter itself, so data would
    // dangle if it were not cleared below.
    code = api->xSetAuxdata(
        fts, fresh.release(), [](void *p) { delete static_cast<TRankData *>(p); });
    if (code != SQLITE_OK)
        data = nullptr;
    return code;
}

void SearchRank(const Fts5ExtensionApi *api, Fts5Context *fts, sqlite3_context *context,
    int valueCount, sqlite3_value **values)
{
    // K1 limits what repeats add and B sets how much long rows lose. Scores equal bm25's only
    // while both match FTS5's own constants.
    constexpr double K1 = 1.2;
    constexpr double B = 0.75;
    TRankData *data = nullptr;
    int code = RankData(api, fts, valueCount > 0 ? values[0] : nullptr, data);
    int instances = 0;
    if (code == SQLITE_OK) {
        std::fill(data->Frequency.begin(), data->Frequency.end(), 0.0);
        code = api->xInstCount(fts, &instances);
    }
    for (int i = 0; code == SQLITE_OK && i < instances; ++i) {
        int phrase = 0;
        int column = 0;
        int offset = 0;
        code = api->xInst(fts, i, &phrase, &column, &offset);
        if (code == SQLITE_OK && phrase >= 0 && std::size_t(phrase) < data->Frequency.size())
            data->Frequency[std::size_t(phrase)] += 1.0;
    }
    int size = 0;
    if (code == SQLITE_OK)
        code = api->xColumnSize(fts, -1, &size);
    if (code != SQLITE_OK) {
        sqlite3_result_error_code(context, code);
        return;
    }
    const double rowSize = double(size);
    double score = 0.0;
    for (std::size_t i = 0; i < data->Idf.size(); ++i) {
        const double f = data->Frequency[i];
        // In a row of average size one occurrence gives 2.2 / 2.2 = 1 times the weight, and two
        // give 4.4 / 3.2 = 1.375 times. In a row twice as long, one gives only 2.2 / 3.1, about
        // 0.71.
        score += data->Idf[i]
            * ((f * (K1 + 1.0)) / (f + K1 * (1 - B + B * rowSize / data->AverageSize)));
    }
    // Negated, so that ascending order puts the best row first.
    sqlite3_result_double(context, -1.0 * score);
}

bool StartsWith(std::string_view text, std::string_view start)
{
    // substr stops at the end of the text, so a text shorter than the start simply compares
    // unequal.
    return text.substr(0, start.size()) == start;
}

// The view borrows SQLite's memory and must not outlive the function call. A NULL value gives an
// empty view.
std::string_view Text(sqlite3_value *value)
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_value_text(value));
    return data ? std::string_view(data, std::size_t(sqlite3_value_bytes(value)))
                : std::string_view();
}

// Where every phrase of the match is in the names: the same as the match again with them
// for its filter, without a second pass over the index.
void PlaceQuality(const Fts5ExtensionApi *api, Fts5Context *fts, sqlite3_context *context,
    int valueCount, sqlite3_value **values)
{
    const auto *places = valueCount == 2
        ? static_cast<const TPlaceOrderKeys *>(sqlite3_value_pointer(values[0], PlaceOrderKeysType))
        : nullptr;
    if (!places) {
        sqlite3_result_error(context, "place_quality takes the places' keys and a query", -1);
        return;
    }
    const std::string_view query = Text(values[1]);
    // The row id serves as the place's id. A place without keys can still get 2 or 3 below.
    if (const std::optional<std::size_t> place = places->Find(api->xRowid(fts))) {
        const std::string_view keys[] = { places->NameKey(*place), places->LatinKey(*place) };
        for (const std::string_view key : keys) {
            // The space check demands whole words: for the query "berlin mitte" the key "berlin"
            // gives 0, but "berl" does not.
            if (key == query
                || (StartsWith(query, key) && query.size() > key.size()
                    && query[key.size()] == ' ')) {
                sqlite3_result_int(context, 0);
                return;
            }
        }
        // A second loop, so that a 0 through the Latin key is found before a 1 through the other
        // name.
        for (const std::string_view key : keys) {
            if (StartsWith(key, query)) {
                sqlite3_result_int(context, 1);
                return;
            }
        }
    }
    constexpr int NameColumns = 2;
    const int phrases = api->xPhraseCount(fts);
    std::vector<bool> held(std::size_t(std::max(phrases, 0)), false);
    int instances = 0;
    int code = api->xInstCount(fts, &instances);
    for (int i = 0; code == SQLITE_OK && i < instances; ++i) {
        int phrase = 0;
        int column = 0;
        int offset = 0;
        code = api->xInst(fts, i, &phrase, &column, &offset);
        if (code == SQLITE_OK && column < NameColumns && phrase >= 0 && phrase < phrases)
            held[std::size_t(phrase)] = true;
    }
    if (code != SQLITE_OK) {
        sqlite3_result_error_code(context, code);
        return;
    }
    sqlite3_result_int(
        context, std::all_of(held.begin(), held.end(), [](bool h) { return h; }) ? 2 : 3);
}

} // namespace

void AddSearchFunctions(sqlite3 *db)
{
    fts5_api *api = nullptr;
    TSqliteStatement query(db, "SELECT fts5(?1)");
    // FTS5 writes its API's address into api through this pointer, and does so only under this
    // exact type name.
    query.BindPointer(1, &api, "fts5_api_ptr");
    query.Step();
    query.Reset();
    if (!api || api->xCreateFunction(api, "search_rank", nullptr, &SearchRank, nullptr) != SQLITE_OK
        || api->xCreateFunction(api, "place_quality", nullptr, &PlaceQuality, nullptr) != SQLITE_OK)
        throw ERavelinError(u"SQLite: the full-text search cannot take the search's functions"_s);
}
