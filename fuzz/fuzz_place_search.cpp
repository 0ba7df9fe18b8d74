// Any search text against the look-ups of a small built data file: a search never
// fails (no text is read as full-text query syntax), never returns more than asked,
// and every place it finds has an address.

#include "common/RavelinError.h"
#include "fuzz/FuzzRequire.h"
#include "mapdata/MapDatabase.h"
#include "tests/support/MapDataSources.h"
#include "tools/mapdata/MapDataBuilder.h"

#include <QTemporaryDir>

#include <cstdint>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

std::unique_ptr<QTemporaryDir> Folder;
std::unique_ptr<TMapDatabase> Database;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Folder = std::make_unique<QTemporaryDir>();
    const QString sources = Folder->filePath(u"sources"_s);
    const QString file = Folder->filePath(u"map.sqlite"_s);
    FUZZ_REQUIRE(WriteMapSources(sources, MapSourceFiles()));
    BuildMapData(sources, file);
    Database = std::make_unique<TMapDatabase>(file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString query = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const bool preferRussia : { true, false }) {
        try {
            const std::vector<TFoundPlace> found = Database->FindPlaces(query, preferRussia, 3);
            FUZZ_REQUIRE(found.size() <= 3);
            for (const TFoundPlace &place : found)
                FUZZ_REQUIRE(!place.Address.isEmpty() && !place.CountryCode.isEmpty());
        } catch (const ERavelinError &) {
            FUZZ_REQUIRE(!"a search failed");
        }
    }
    return 0;
}
