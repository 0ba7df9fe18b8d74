#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Where ravelin-mapd looks for its data file when no --data names one, in this order:
// $XDG_DATA_HOME/ravelin/ravelin-map.sqlite (~/.local/share in place of an unset or empty
// XDG_DATA_HOME), the installed share/ravelin/ravelin-map.sqlite of the prefix the
// executable lies in, then .cache/ravelin-map.sqlite in each of the three folders above
// the executable's, where a build tree keeps the file its data script built.
QStringList DataFileCandidates(
    const QProcessEnvironment &environment, const QString &executableFolder);

// The first candidate that is a readable file; empty when there is none.
QString FirstReadableFile(const QStringList &candidates);
