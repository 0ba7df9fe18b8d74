/*
 * Builds an ordered list of places for the data file, the user's data folder first, then paths
 * relative to the executable, and picks the first readable one.
 */
#include "service/DataFileSearch.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

QStringList DataFileCandidates(
    const QProcessEnvironment &environment, const QString &executableFolder)
{
    static const QString Name = u"ravelin-map.sqlite"_s;
    QStringList candidates;

    QString dataHome = environment.value(u"XDG_DATA_HOME"_s);
    if (dataHome.isEmpty()) {
        const QString home = environment.value(u"HOME"_s);
        if (!home.isEmpty())
            dataHome = home + "/.local/share"_L1;
    }
    // With both variables empty this place is skipped, as the path would otherwise start at the
    // root.
    if (!dataHome.isEmpty())
        candidates << QDir::cleanPath(dataHome + "/ravelin/"_L1 + Name);

    QDir folder(QDir::cleanPath(executableFolder));
    candidates << QDir::cleanPath(folder.filePath(u"../share/ravelin/"_s + Name));
    // From /opt/app/bin this tries /opt/app, /opt and /, never bin itself; cdUp fails at the root,
    // ending the loop early.
    for (int up = 0; up < 3 && folder.cdUp(); ++up)
        candidates << folder.filePath(u".cache/"_s + Name);
    candidates.removeDuplicates();
    return candidates;
}

QString FirstReadableFile(const QStringList &candidates)
{
    for (const QString &candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isReadable())
            return candidate;
    }
    return QString();
}
