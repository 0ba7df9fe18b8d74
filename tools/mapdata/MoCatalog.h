#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// The messages of a gettext catalogue (.mo): msgid to msgstr, both read as UTF-8.
// The header entry (empty msgid) and plural forms beyond the first are left out.
// Throws ERavelinError when the bytes are not a well-formed catalogue.
QHash<QString, QString> ReadMoCatalog(const QByteArray &bytes);
