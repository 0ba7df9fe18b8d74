#pragma once

#include "mapdata/Sqlite.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

// The settlement an address or a street belongs to, as the answers name it.
struct TOsmLocality
{
    QString Name; // Russian where known
    std::int64_t Place = 0; // the gazetteer place whose region and country it is in; 0: none
    QStringList SearchNames; // every name a search may call it by
};

// Finds the locality of a point; `city` is the extract's own addr:city, maybe empty.
using TOsmLocate = std::function<TOsmLocality(double lat, double lon, const QString &city)>;

// Streams OpenStreetMap extracts (.osm.pbf, .osm, .osm.bz2) into a data file being
// written with the builder's schema: street-level shapes, place nodes and addresses as
// they are read, the streets' search entries once every extract is in. Memory grows
// with the extracts' node count (the node locations) and the number of street names.
class TOsmImporter
{
public:
    TOsmImporter(TSqliteConnection &db, TOsmLocate locate);

    // Throws ERavelinError naming the file when it cannot be read or is broken.
    void Import(const QString &fileName);
    // Writes the streets gathered from every extract.
    void Finish();

    struct TStreet
    {
        QString Name;
        TOsmLocality Locality;
        double Lat = 0;
        double Lon = 0;
        double Length = 0; // of the longest way seen, in degrees; it gives the point
    };

private:
    TSqliteConnection &FDb;
    TOsmLocate FLocate;
    // By normalised name and place, so that the output order does not depend on hashing.
    std::map<std::pair<QString, std::int64_t>, TStreet> FStreets;
};
