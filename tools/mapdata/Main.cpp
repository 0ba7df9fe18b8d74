// ravelin-mapdata: builds the map service's data file from the source packages.

#include "common/RavelinError.h"
#include "tools/mapdata/MapDataBuilder.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

using namespace Qt::StringLiterals;

// Checks the command line, then leaves the work to BuildMapData. Exit code 2 means a required
// option is absent, 1 that the build failed with an ERavelinError, whose text goes to stderr, and
// 0 success; an exception of another type is not caught here.
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(u"ravelin-mapdata"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Builds the map service's data file."_s);
    parser.addHelpOption();
    const QCommandLineOption sources(u"sources"_s,
        u"The folder of unpacked source packages (see tools/mapdata/fetch-sources.sh)."_s,
        u"DIR"_s);
    const QCommandLineOption output(u"output"_s, u"The data file to write."_s, u"FILE"_s);
    const QCommandLineOption osm(u"osm"_s,
        u"An OpenStreetMap extract (.osm.pbf, .osm, .osm.bz2) to import; may be repeated."_s,
        u"FILE"_s);
    parser.addOption(sources);
    parser.addOption(output);
    parser.addOption(osm);
    // Handles --help and unknown options itself by ending the process, so the code below sees only
    // options that parsed.
    parser.process(application);
    if (!parser.isSet(sources) || !parser.isSet(output)) {
        std::fprintf(stderr, "ravelin-mapdata: --sources DIR and --output FILE are required\n");
        return 2;
    }

    try {
        BuildMapData(parser.value(sources), parser.value(output), parser.values(osm));
    } catch (const ERavelinError &error) {
        std::fprintf(stderr, "ravelin-mapdata: %s\n", error.what());
        return 1;
    }
    return 0;
}
