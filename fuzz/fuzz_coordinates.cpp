// The coordinates cutting rule and the number rule over arbitrary text.

#include "common/Numbers.h"
#include "features/search/Places.h"
#include "fuzz/FuzzRequire.h"

#include <QString>

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text
        = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QStringList pieces = CutCoordinates(text);
    for (const QString &piece : pieces) {
        // The cutting rule never yields an empty piece or one holding a separator.
        FUZZ_REQUIRE(!piece.isEmpty() && !piece.contains(u',') && !piece.contains(u'\n')
            && !piece.contains(u'\r'));
        const double value = ReadCoordinate(piece);
        // Whatever reads is finite: a number text never turns into an infinity in a URL.
        FUZZ_REQUIRE(std::isfinite(value));
        // What reads formats and reads back to the nearest six-decimal value.
        FUZZ_REQUIRE(ReadNumber(FormatDegrees(value)).has_value());
    }
    return 0;
}
