#pragma once

#include <QString>

// Builds the service's data file from the unpacked source packages under
// `sourcesDir` (one folder per package, named after it, as tools/mapdata/fetch-sources.sh
// leaves them). Everything is read and checked before the output is written; the
// output appears whole or not at all, and the same sources always give the same bytes.
// Throws ERavelinError whose message names the source at fault.
void BuildMapData(const QString &sourcesDir, const QString &outputFile);
