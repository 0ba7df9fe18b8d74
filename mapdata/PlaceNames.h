#pragma once

#include <QString>
#include <QStringList>

// Place names compared the way people type them. The data builder stores names in
// this form and the look-ups normalise queries the same way, so both sides agree.

// Lower case, "ё" as "е", every run of punctuation and spaces as one space, trimmed.
QString NormalisePlaceName(const QString &name);

// The words of a search text that can name a place: normalised, with street-type
// words ("улица", "ул.", "пр-т", ...), settlement-type words ("г.", "село", ...)
// and house numbers dropped; the first MaxPlaceQueryWords of them. Empty when nothing
// is left.
QStringList PlaceQueryWords(const QString &query);

// More words than any place name has; the rest of a longer text cannot match anyway.
constexpr qsizetype MaxPlaceQueryWords = 12;

// A full-text match expression that finds names containing every word, each word as
// a quoted prefix, so that no search text is ever read as query syntax.
QString PlaceMatchExpression(const QStringList &words);

// The search form of a street name: as NormalisePlaceName, with the German street word
// at the end of a word ("straße", "strasse", "str") brought to one form, so that
// "Fasanenstr." finds "Fasanenstraße".
QString NormaliseStreetName(const QString &name);

// A house number compared the way people type it: lower case, no spaces ("53 A" is "53a").
QString HouseNumberKey(const QString &number);

// The normalised forms of the names, each once, joined for a full-text column.
QString JoinedSearchKeys(const QStringList &names);
