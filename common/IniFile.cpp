/*
 * Reads the file once, line by line, with a flag that says whether the current line belongs to the
 * wanted section.
 */
#include "common/IniFile.h"

#include <QFile>

QHash<QString, QString> ReadIniSection(const QString &path, const QString &section)
{
    QHash<QString, QString> values;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return values;
    const QString header = u'[' + section + u']';
    bool inSection = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // The whole trimmed line must equal the header, case included. A section that occurs
            // twice is read both times.
            inSection = line == header;
            continue;
        }
        // The split is at the first "=", so "a=b=c" gives the value "b=c"; a line that starts with
        // "=" has no key and is dropped.
        const qsizetype equals = line.indexOf(u'=');
        if (!inSection || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        QString value = line.mid(equals + 1).trimmed();
        // The size check keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        if (!values.contains(key))
            values.insert(key, value);
    }
    return values;
}
