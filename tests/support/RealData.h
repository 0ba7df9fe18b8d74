#pragma once

#include <QFile>
#include <QString>
#include <QTest>

// Tests on the real map data file. Where the file or a part of it is missing they are
// skipped, and CTest reports a test whose initTestCase skipped as skipped; in CI (the
// environment variable CI set, as CI systems do) they must run, and fail instead.
inline bool RealDataRequired()
{
    const QString ci = qEnvironmentVariable("CI");
    return !ci.isEmpty() && ci != QLatin1String("0") && ci != QLatin1String("false");
}

#define RAVELIN_MISSING_REAL_DATA(reason)                                                          \
    do {                                                                                           \
        if (RealDataRequired())                                                                    \
            QFAIL(qPrintable(reason));                                                             \
        QSKIP(qPrintable(reason));                                                                 \
    } while (false)

#define RAVELIN_REQUIRE_REAL_DATA_FILE(fileName)                                                   \
    do {                                                                                           \
        const QString realDataFile = (fileName);                                                   \
        if (!QFile::exists(realDataFile))                                                          \
            RAVELIN_MISSING_REAL_DATA(QStringLiteral("no map data file at ") + realDataFile        \
                + QStringLiteral(" (build it with tools/mapdata/build-data.sh)"));                 \
    } while (false)
