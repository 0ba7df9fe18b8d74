/*
 * Picks the Russian form out of untagged alternates by spelling alone. Candidates with a letter
 * outside the Russian alphabet are dropped, the rest are romanised, and both sides are reduced to
 * bare letters and digits. The smallest edit distance to the ASCII name then wins, if it is small
 * enough.
 */
#include "tools/mapdata/RussianNames.h"

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// а..я in alphabetical order; ё is taken as е.
const char16_t RussianAlphabet[] = u"абвгдежзийклмнопрстуфхцчшщъыьэюя";
// Parallel to RussianAlphabet, so the order must match: щ is index 25 in both and gives "shch".
// The hard and soft signs give nothing.
const char *const Romanised[]
    = { "a", "b", "v", "g", "d", "e", "zh", "z", "i", "y", "k", "l", "m", "n", "o", "p", "r", "s",
          "t", "u", "f", "kh", "ts", "ch", "sh", "shch", "", "y", "", "e", "yu", "ya" };

int RussianLetterIndex(QChar c)
{
    if (c == u'ё')
        c = u'е';
    // Stops before the terminating null, which would otherwise count as a letter with index 32.
    const char16_t *end = RussianAlphabet + 32;
    const char16_t *it = std::find(RussianAlphabet, end, c.unicode());
    return it == end ? -1 : int(it - RussianAlphabet);
}

// Letters and digits alone, lower case: spaces, hyphens and apostrophes differ freely
// between the spellings of one name.
QString Skeleton(const QString &text)
{
    QString out;
    for (const QChar c : text.toLower())
        if (c.isLetterOrNumber())
            out += c;
    return out;
}

bool IsRussianSpelling(const QString &name)
{
    bool anyLetter = false;
    for (const QChar c : name) {
        if (c.isLetter()) {
            if (RussianLetterIndex(c.toLower()) < 0)
                return false;
            anyLetter = true;
        } else if (!c.isSpace() && c != u'-' && c != u'\'' && c != u'.' && !c.isDigit()) {
            return false;
        }
    }
    // A name of digits and punctuation alone is not Russian spelling.
    return anyLetter;
}

// Levenshtein distance in a single row: before each pass row[j] is the cost of turning the first i
// - 1 characters of a into the first j of b. The diagonal value is saved because the row is
// overwritten in place.
int EditDistance(const QString &a, const QString &b)
{
    std::vector<int> row(std::size_t(b.size()) + 1);
    for (std::size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int above = row[std::size_t(j)];
            row[std::size_t(j)] = std::min({ above + 1, row[std::size_t(j - 1)] + 1,
                diagonal + (a[i - 1] == b[j - 1] ? 0 : 1) });
            diagonal = above;
        }
    }
    return row.back();
}

} // namespace

QString TransliterateRussian(const QString &name)
{
    QString out;
    for (const QChar c : name.toLower()) {
        const int index = RussianLetterIndex(c);
        if (index >= 0)
            out += QLatin1StringView(Romanised[index]);
        else
            out += c;
    }
    return out;
}

QString PickRussianName(const QStringList &alternates, const QString &asciiName)
{
    const QString target = Skeleton(asciiName);
    QString best;
    int bestDistance = 0;
    for (const QString &candidate : alternates) {
        if (!IsRussianSpelling(candidate))
            continue;
        const int distance = EditDistance(Skeleton(TransliterateRussian(candidate)), target);
        // The strict comparison keeps the earlier alternate on a tie.
        if (best.isEmpty() || distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    // Beyond half the length it is another name (a former or a foreign one), not a
    // spelling of this one.
    if (best.isEmpty() || 2 * bestDistance > std::max<qsizetype>(target.size(), 2))
        return {};
    // For a six-letter target a distance of 3 still passes and 4 does not, so "Москва" (moskva) is
    // accepted for "Moscow".
    return best;
}
