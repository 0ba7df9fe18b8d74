#pragma once

#include <QString>
#include <QStringList>

// Builds the service's data file from the unpacked source packages under
// `sourcesDir` (one folder per package, named after it, as tools/mapdata/fetch-sources.sh
// leaves them). Everything is read and checked before the output is written; the
// output appears whole or not at all, and the same sources always give the same bytes.
// OpenStreetMap extracts in `osmFiles` add street-level data (see OsmImport.h).
// Throws ERavelinError whose message names the source at fault.
void BuildMapData(
    const QString &sourcesDir, const QString &outputFile, const QStringList &osmFiles = {});
