#pragma once

#include <QString>

#include <optional>

// What is wrong with a data file, as one sentence that names the file and says what to
// do; nothing when the file is one the service can read. The quick check reads the
// format version and the tables; the full one also has SQLite read every page.
std::optional<QString> CheckMapDataFile(const QString &fileName, bool fullCheck);
