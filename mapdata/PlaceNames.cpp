/*
 * Turns typed or stored text into the keys that names are compared by, and turns query words into
 * full-text syntax. NormalisePlaceName is the base: the street and joined keys and the query words
 * all pass through it. AddressQueryWords parts a query into name words and house numbers,
 * PlaceQueryWords picks the list that can name a place, and PlaceMatchExpression joins the quoted
 * terms. The only state is constant tables and patterns. Data already built keeps the old form
 * when the normal form here changes.
 */
#include "mapdata/PlaceNames.h"

#include <QRegularExpression>
#include <QSet>

using namespace Qt::StringLiterals;

namespace {

QString FoldCase(const QString &text)
{
    QString folded = text.toLower();
    // Runs after toLower, so one replacement covers the capital letter too.
    folded.replace(u'ё', u'е');
    return folded;
}

// Words of an address that say what kind of thing follows, not its name. Compared
// after FoldCase, with and without their abbreviating dot.
const QSet<QString> &AddressTypeWords()
{
    static const QSet<QString> words = {
        // streets
        u"улица"_s,
        u"ул"_s,
        u"проспект"_s,
        u"просп"_s,
        u"пр-т"_s,
        u"пр-кт"_s,
        u"пр"_s,
        u"площадь"_s,
        u"пл"_s,
        u"переулок"_s,
        u"пер"_s,
        u"шоссе"_s,
        u"ш"_s,
        u"набережная"_s,
        u"наб"_s,
        u"бульвар"_s,
        u"б-р"_s,
        u"бул"_s,
        u"проезд"_s,
        u"пр-д"_s,
        u"тупик"_s,
        u"туп"_s,
        u"аллея"_s,
        u"ал"_s,
        u"линия"_s,
        u"лин"_s,
        u"микрорайон"_s,
        u"мкр"_s,
        u"мкрн"_s,
        u"квартал"_s,
        u"кв-л"_s,
        // houses
        u"дом"_s,
        u"д"_s,
        u"корпус"_s,
        u"корп"_s,
        u"к"_s,
        u"строение"_s,
        u"стр"_s,
        // settlements
        u"город"_s,
        u"г"_s,
        u"посёлок"_s,
        u"поселок"_s,
        u"пос"_s,
        u"п"_s,
        u"пгт"_s,
        u"село"_s,
        u"с"_s,
        u"деревня"_s,
        u"дер"_s,
    };
    return words;
}

// "12", "5а", "12/3", "7-б": a house number rather than a name.
bool IsHouseNumber(const QString &word)
{
    // Anchored at both ends and starting with a digit: "12/3б" passes, while "12аб" has one letter
    // too many and stays a name.
    static const QRegularExpression pattern(u"^\\d+[\\p{L}]?([/-]\\d*[\\p{L}]?)?$"_s);
    return pattern.match(word).hasMatch();
}

} // namespace

QString NormalisePlaceName(const QString &name)
{
    const QString folded = FoldCase(name);
    QString result;
    result.reserve(folded.size());
    bool pendingSpace = false;
    for (const QChar c : folded) {
        if (c.isLetterOrNumber() || c.isMark()) {
            // A separator is only remembered, and written when the next letter arrives, so runs
            // collapse and neither end gets a space: " St.-Petersburg!" becomes "st petersburg".
            if (pendingSpace && !result.isEmpty())
                result += u' ';
            pendingSpace = false;
            result += c;
        } else {
            pendingSpace = true;
        }
    }
    return result;
}

// Traced on "ул. Ленина 12 А": "ул" is dropped as a type word, "ленина" becomes a name word, "12"
// a number, and the lone "а" joins it to give "12а".
TAddressQuery AddressQueryWords(const QString &query)
{
    // Split where a word ends, keeping an abbreviating dot with its word ("ул.Ленина"
    // gives "ул." and "ленина") and hyphens inside it ("пр-т").
    static const QRegularExpression rawWord(u"[^\\s,;.]+\\.?"_s);
    TAddressQuery parts;
    const auto keep = [](QStringList &list, const QString &word) {
        if (!list.contains(word) && list.size() < MaxPlaceQueryWords)
            list += word;
    };
    auto it = rawWord.globalMatch(FoldCase(query));
    bool afterNumber = false;
    while (it.hasNext()) {
        QString raw = it.next().captured();
        if (raw.endsWith(u'.'))
            raw.chop(1);
        // Tested before the lone-letter rule, so "12 к 3" gives the numbers "12" and "3", not
        // "12к".
        if (AddressTypeWords().contains(raw))
            continue;
        // A letter typed apart from its number ("12 A") belongs to it.
        if (afterNumber && raw.size() == 1 && raw[0].isLetter() && !parts.Numbers.isEmpty()) {
            parts.Numbers.last() += raw;
            // Only one letter may join a number; a second one is treated as a name word.
            afterNumber = false;
            continue;
        }
        afterNumber = IsHouseNumber(raw);
        if (afterNumber) {
            keep(parts.Numbers, HouseNumberKey(raw));
            continue;
        }
        // One raw word can give several: "санкт-петербург" adds "санкт" and "петербург".
        for (const QString &word : NormalisePlaceName(raw).split(u' ', Qt::SkipEmptyParts))
            keep(parts.Words, word);
    }
    return parts;
}

QStringList PlaceQueryWords(const QString &query)
{
    TAddressQuery parts = AddressQueryWords(query);
    if (!parts.Words.isEmpty())
        return parts.Words;
    // A query of numbers alone is kept: some places are named by a number.
    QStringList numbers;
    // Split as stored names are, so "12/3" is looked up as "12" and "3".
    for (const QString &number : parts.Numbers)
        for (const QString &word : NormalisePlaceName(number).split(u' ', Qt::SkipEmptyParts))
            if (!numbers.contains(word) && numbers.size() < MaxPlaceQueryWords)
                numbers += word;
    return numbers;
}

QString QuotedTerm(QString word, bool prefix)
{
    // FTS5 reads a doubled quote inside a string as one literal quote. The prefix star must follow
    // the closing quote, since inside it would be plain text.
    word.replace(u'"', u"\"\""_s);
    return u'"' + word + (prefix ? u"\"*"_s : u"\""_s);
}

QStringList MatchTerms(const QStringList &words)
{
    QStringList terms;
    for (const QString &word : words)
        terms += QuotedTerm(word, word.size() >= ShortestPrefixWord);
    return terms;
}

QString PlaceMatchExpression(const QStringList &words)
{
    // The words "ber" and "st" give "ber"* AND "st".
    return MatchTerms(words).join(u" AND "_s);
}

// Expects a lower-case word. "hauptstraße" becomes "hauptstr", and a word already ending in "str"
// stays as it is.
QString StreetWord(QString word)
{
    for (const QString &ending : { u"straße"_s, u"strasse"_s }) {
        if (word.endsWith(ending)) {
            word.chop(ending.size());
            word += u"str"_s;
            break;
        }
    }
    return word;
}

QString NormaliseStreetName(const QString &name)
{
    QStringList words = NormalisePlaceName(name).split(u' ', Qt::SkipEmptyParts);
    for (QString &word : words)
        word = StreetWord(word);
    return words.join(u' ');
}

// Punctuation stays, unlike in NormalisePlaceName, so "12/3" and "123" remain different houses.
QString HouseNumberKey(const QString &number)
{
    QString key;
    for (const QChar c : number.toLower())
        if (!c.isSpace())
            key += c;
    return key;
}

QString JoinedSearchKeys(const QStringList &names)
{
    QStringList keys;
    for (const QString &name : names) {
        const QString key = NormalisePlaceName(name);
        if (!key.isEmpty() && !keys.contains(key))
            keys += key;
    }
    // A normalised key cannot contain a comma, so the names stay distinguishable: "Köln", "KÖLN",
    // "Cologne" give "köln , cologne".
    return keys.join(u" , "_s);
}
