#pragma once

#include <QString>
#include <QStringList>

// Choosing a place's Russian name among its alternate names, which carry no language
// tags: Belarusian, Ukrainian, Tatar or Bulgarian forms stand beside the Russian one.

// The Latin spelling of a Russian name in the romanisation the gazetteer uses
// ("Санкт-Петербург" gives "sankt-peterburg"), lower case.
QString TransliterateRussian(const QString &name);

// The alternate name written in Russian letters alone whose romanisation is closest to
// the place's ASCII name; empty when none is close enough to be the same name.
QString PickRussianName(const QStringList &alternates, const QString &asciiName);
