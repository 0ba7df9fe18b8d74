#pragma once

#include <QtGlobal>

#include <clocale>
#include <cstdio>

// The comma-decimal locale some tests run under (ravelin_add_test's GUI tests name it).
inline constexpr char CommaDecimalLocale[] = "ru_RU.UTF-8";

// Whether the C library formats numbers with a decimal comma now, as it does under
// CommaDecimalLocale; false where that locale is not installed.
inline bool CLibraryUsesDecimalComma()
{
    char probe[8];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    return qstrcmp(probe, "1,5") == 0;
}

// The reason a test fails with when the comma-decimal locale is missing.
inline constexpr char MissingCommaDecimalLocale[]
    = "the C library does not use a decimal comma: the locale ru_RU.UTF-8 is missing "
      "(scripts/test.sh makes it with localedef)";

// Sets LC_NUMERIC for its lifetime and puts back what it was.
class TNumericLocaleScope
{
public:
    explicit TNumericLocaleScope(const char *locale)
    {
        if (const char *current = std::setlocale(LC_NUMERIC, nullptr))
            qstrncpy(FPrevious, current, sizeof FPrevious);
        std::setlocale(LC_NUMERIC, locale);
    }
    ~TNumericLocaleScope() { std::setlocale(LC_NUMERIC, FPrevious); }
    TNumericLocaleScope(const TNumericLocaleScope &) = delete;
    TNumericLocaleScope &operator=(const TNumericLocaleScope &) = delete;

private:
    char FPrevious[64] = "C";
};
