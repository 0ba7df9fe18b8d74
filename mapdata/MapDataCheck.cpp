/*
 * Examines a map data file in steps from cheap to costly and stops at the first that fails: the
 * file on disk, its format version, its tables and, on request, its pages. Each failure goes
 * through one helper that wraps the reason in a full sentence. SQLite errors thrown on the way are
 * caught and become such a sentence too, so a caller has only the returned value to look at.
 */
#include "mapdata/MapDataCheck.h"

#include "common/RavelinError.h"
#include "mapdata/MapDataFormat.h"
#include "mapdata/Sqlite.h"

#include <QFileInfo>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

// The tables the service reads.
const char *const Tables[]
    = { "countries", "regions", "places", "place_points", "place_names", "shapes", "shape_boxes" };

QString Problem(const QString &fileName, const QString &what)
{
    return u"The map data file "_s + fileName + u' ' + what
        + u"; build it again with ravelin-mapdata (tools/mapdata/build-data.sh)."_s;
}

} // namespace

std::optional<QString> CheckMapDataFile(const QString &fileName, bool fullCheck)
{
    const QFileInfo info(fileName);
    if (!info.exists())
        return Problem(fileName, u"does not exist"_s);
    if (!info.isFile() || !info.isReadable())
        return Problem(fileName, u"is not a readable file"_s);
    try {
        TSqliteConnection db(fileName, SQLITE_OPEN_READONLY);
        // The first read of the schema tells an SQLite file from anything else.
        TSqliteStatement tables(db.Handle(), "SELECT name FROM sqlite_schema WHERE type = 'table'");
        QStringList present;
        while (tables.Step())
            present += tables.Text(0);
        TSqliteStatement version(db.Handle(), "PRAGMA user_version");
        // SQLite reads a user_version that was never set as 0, so another program's database is
        // refused here as version 0, before its tables are looked at.
        const int formatVersion = version.Step() ? int(version.Int(0)) : 0;
        if (formatVersion != MapDataFormatVersion)
            return Problem(fileName,
                u"is of another format (version %1; this service reads version %2)"_s
                    .arg(formatVersion)
                    .arg(MapDataFormatVersion));
        for (const char *table : Tables)
            if (!present.contains(QLatin1StringView(table)))
                return Problem(fileName,
                    u"is of another format (it has no table %1)"_s.arg(QLatin1StringView(table)));
        if (fullCheck) {
            // The argument stops the check after ten errors, which keeps the message short for a
            // badly damaged file.
            TSqliteStatement integrity(db.Handle(), "PRAGMA integrity_check(10)");
            QStringList damage;
            try {
                while (integrity.Step())
                    damage += integrity.Text(0).trimmed();
            } catch (const ERavelinError &error) {
                // Some damage stops the check itself, after what it found so far.
                damage += error.Message();
            }
            damage.removeAll(u"*** in database main ***"_s);
            // A sound file gives exactly one row, "ok". An empty list, further rows or the text of
            // a caught error all differ from that and count as damage.
            if (damage != QStringList { u"ok"_s })
                return Problem(fileName, u"is damaged ("_s + damage.join(u"; "_s) + u')');
        }
    } catch (const ERavelinError &error) {
        return Problem(fileName, u"cannot be read ("_s + error.Message() + u')');
    }
    return std::nullopt;
}
