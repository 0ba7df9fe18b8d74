#pragma once

#include "mapdata/MapDatabase.h"

#include <QFile>
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

// The main of a benchmark on the real data file (RAVELIN_MAP_DATA, else the build
// tree's): an application for the fonts pictures are drawn with, no display, the file
// opened into `database` for the registered benchmarks, and a clear word when it is
// missing.
inline int RunBenchmarksOnRealData(int argc, char *argv[], std::unique_ptr<TMapDatabase> &database)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QString file
        = qEnvironmentVariable("RAVELIN_MAP_DATA", QStringLiteral(RAVELIN_MAP_DATA_FILE));
    if (!QFile::exists(file)) {
        std::fprintf(stderr, "no map data file at %s; build it with tools/mapdata/build-data.sh\n",
            qPrintable(file));
        return 1;
    }
    database = std::make_unique<TMapDatabase>(file);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    database.reset();
    return 0;
}
