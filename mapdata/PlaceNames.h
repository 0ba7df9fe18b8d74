#pragma once

#include <QString>
#include <QStringList>

// Place names compared the way people type them. The data builder stores names in
// this form and the look-ups normalise queries the same way, so both sides agree.

// Lower case, "ё" as "е", every run of punctuation and spaces as one space, trimmed.
QString NormalisePlaceName(const QString &name);

// More words than any place name has; the rest of a longer text cannot match anyway.
constexpr qsizetype MaxPlaceQueryWords = 12;
// Shorter words match whole words only: a prefix of one or two letters would expand to
// a large part of every name index.
constexpr qsizetype ShortestPrefixWord = 3;

// A search text in its parts: the name words (normalised, each once, with street-type
// words such as "улица", "ул.", "пр-т" and settlement-type words such as "г.", "село"
// dropped) and the house numbers ("12", "5а", "12/3", as HouseNumberKey gives them),
// each list at most MaxPlaceQueryWords long.
struct TAddressQuery
{
    QStringList Words;
    QStringList Numbers;
};
TAddressQuery AddressQueryWords(const QString &query);

// The words of a search text that can name a place: the name words of
// AddressQueryWords, or its numbers' words when it has no others (some places are named
// by a number). Empty when nothing is left.
QStringList PlaceQueryWords(const QString &query);

// Full-text terms, one per word, each quoted so that no search text is ever read as
// query syntax; words of ShortestPrefixWord letters or more match as prefixes.
QStringList MatchTerms(const QStringList &words);
QString QuotedTerm(QString word, bool prefix);
// A match expression that finds names containing every word.
QString PlaceMatchExpression(const QStringList &words);

// The search form of a street name: as NormalisePlaceName, with the German street word
// at the end of a word ("straße", "strasse", "str") brought to one form, so that
// "Fasanenstr." finds "Fasanenstraße".
QString NormaliseStreetName(const QString &name);
// The same for one normalised word.
QString StreetWord(QString word);

// A house number compared the way people type it: lower case, no spaces ("53 A" is "53a").
QString HouseNumberKey(const QString &number);

// The normalised forms of the names, each once, joined for a full-text column.
QString JoinedSearchKeys(const QStringList &names);
