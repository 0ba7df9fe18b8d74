#pragma once

#include <QHash>
#include <QString>

// One section of an INI file: "key = value" lines, ";" and "#" comment lines, a value
// optionally in double quotes; the first of a repeated key counts. Written out by hand
// because QSettings turns a value with a comma into a list, and keys and addresses must
// arrive unchanged. A missing or unreadable file gives no values.
QHash<QString, QString> ReadIniSection(const QString &path, const QString &section);
