/*
 * Reads OpenStreetMap extracts into the map database: drawable features with their boxes, named
 * places, addresses and streets. Import runs two passes over a file, the first for multipolygon
 * relations and the second for nodes, ways and the areas assembled from them, all of which end up
 * in one TWriter. Features, places and addresses become rows at once, while streets gather in a
 * map shared by all imports, since one street is usually cut into many ways. Finish must therefore
 * come after the last Import: it corrects settlement names from the imported places and then
 * writes the gathered streets.
 */
#include "tools/mapdata/OsmImport.h"

#include "common/RavelinError.h"
#include "mapdata/MapData.h"
#include "mapdata/MapDataFormat.h"
#include "mapdata/PlaceNames.h"
#include "tools/mapdata/GeoShapes.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <osmium/area/assembler.hpp>
#include <osmium/area/multipolygon_manager.hpp>
#include <osmium/handler.hpp>
#include <osmium/handler/node_locations_for_ways.hpp>
#include <osmium/index/map/flex_mem.hpp>
#include <osmium/io/any_input.hpp>
#include <osmium/relations/relations_manager.hpp>
#include <osmium/visitor.hpp>

using namespace Qt::StringLiterals;

namespace {

using TLocationIndex
    = osmium::index::map::FlexMem<osmium::unsigned_object_id_type, osmium::Location>;
using TLocationHandler = osmium::handler::NodeLocationsForWays<TLocationIndex>;

QString TagText(const osmium::TagList &tags, const char *key)
{
    const char *value = tags.get_value_by_key(key);
    return value ? QString::fromUtf8(value).trimmed() : QString();
}

// A value other than "no" and "0" counts as yes, since these tags often carry a type:
// building=house and bridge=viaduct both pass.
bool HasYes(const osmium::TagList &tags, const char *key)
{
    const char *value = tags.get_value_by_key(key);
    return value && std::strcmp(value, "no") != 0 && std::strcmp(value, "0") != 0;
}

// The Russian name wins and the local one stands in for it, so the result may be in any script;
// Finish tests for that.
QString NameOf(const osmium::TagList &tags)
{
    const QString russian = TagText(tags, "name:ru");
    return russian.isEmpty() ? TagText(tags, "name") : russian;
}

bool Is(const char *value, std::initializer_list<const char *> choices)
{
    if (!value)
        return false;
    for (const char *choice : choices)
        if (std::strcmp(value, choice) == 0)
            return true;
    return false;
}

// The kind of a way drawn as a line, or nothing when it isn't one. The highway tag is decisive:
// railway and waterway are looked at when it is absent.
std::optional<TStreetKind> LineKind(const osmium::TagList &tags)
{
    if (const char *highway = tags.get_value_by_key("highway")) {
        if (Is(highway, { "motorway", "motorway_link" }))
            return TStreetKind::Motorway;
        if (Is(highway, { "trunk", "trunk_link" }))
            return TStreetKind::Trunk;
        if (Is(highway, { "primary", "primary_link" }))
            return TStreetKind::Primary;
        if (Is(highway, { "secondary", "secondary_link" }))
            return TStreetKind::Secondary;
        if (Is(highway, { "tertiary", "tertiary_link" }))
            return TStreetKind::Tertiary;
        if (Is(highway, { "residential", "unclassified", "living_street", "road" }))
            return TStreetKind::Street;
        if (Is(highway, { "service" }))
            return TStreetKind::Service;
        if (Is(highway,
                { "footway", "path", "cycleway", "steps", "pedestrian", "track", "bridleway" }))
            return TStreetKind::Path;
        // An unlisted highway value ends the search, so a way with highway=construction and
        // railway=rail gives no line at all.
        return std::nullopt;
    }
    if (Is(tags.get_value_by_key("railway"),
            { "rail", "light_rail", "tram", "narrow_gauge", "subway" }))
        return TStreetKind::Railway;
    const char *waterway = tags.get_value_by_key("waterway");
    if (Is(waterway, { "river" }))
        return TStreetKind::River;
    if (Is(waterway, { "canal" }))
        return TStreetKind::Canal;
    if (Is(waterway, { "stream", "ditch", "drain" }))
        return TStreetKind::Stream;
    return std::nullopt;
}

// The kind of a filled area. The first match wins, so the order ranks the tags: a building on
// landuse=retail is a Building, and natural=water inside a leisure=park tagging is Water.
std::optional<TStreetKind> AreaKind(const osmium::TagList &tags)
{
    if (HasYes(tags, "building"))
        return TStreetKind::Building;
    const char *natural = tags.get_value_by_key("natural");
    const char *landuse = tags.get_value_by_key("landuse");
    const char *leisure = tags.get_value_by_key("leisure");
    if (Is(natural, { "water" }) || Is(tags.get_value_by_key("waterway"), { "riverbank" })
        || Is(landuse, { "reservoir", "basin" }))
        return TStreetKind::Water;
    if (Is(landuse, { "forest" }) || Is(natural, { "wood" }))
        return TStreetKind::Forest;
    if (Is(leisure, { "park", "garden", "playground", "recreation_ground" }))
        return TStreetKind::Park;
    // The value recreation_ground gives Grass under landuse but Park under leisure, which was
    // tested above.
    if (Is(landuse, { "grass", "meadow", "village_green", "recreation_ground" })
        || Is(natural, { "grassland", "heath", "scrub" }))
        return TStreetKind::Grass;
    if (Is(landuse, { "cemetery" }) || Is(tags.get_value_by_key("amenity"), { "grave_yard" }))
        return TStreetKind::Cemetery;
    if (Is(landuse, { "residential" }))
        return TStreetKind::Residential;
    if (Is(landuse, { "industrial", "commercial", "retail", "railway", "garages" }))
        return TStreetKind::Industrial;
    if (Is(landuse, { "farmland", "farmyard", "allotments", "orchard" }))
        return TStreetKind::Farmland;
    return std::nullopt;
}

// The zoom from which a kind is drawn; the renderer reads no more than it shows.
int MinZoom(TStreetKind kind)
{
    switch (kind) {
    case TStreetKind::Building:
    case TStreetKind::Path:
        return 14;
    case TStreetKind::Service:
    case TStreetKind::Stream:
        return 13;
    case TStreetKind::Street:
        return 12;
    // A kind not named above is drawn from zoom 11, so a new minor kind needs a case of its own to
    // appear later.
    default:
        return 11;
    }
}

// The tags that make an area worth assembling.
osmium::TagsFilter AreaFilter()
{
    osmium::TagsFilter filter { false };
    // A house number alone is enough, because way() leaves closed ways without a line kind to
    // area(), which takes the address from them even when AreaKind finds nothing. Keys tested in
    // AreaKind need a rule here too, or their areas are never assembled.
    for (const char *key : { "building", "landuse", "natural", "leisure", "addr:housenumber" })
        filter.add_rule(true, osmium::TagMatcher { key });
    filter.add_rule(true, osmium::TagMatcher { "waterway", "riverbank" });
    filter.add_rule(true, osmium::TagMatcher { "amenity", "grave_yard" });
    return filter;
}

// Even-odd test: counts the edges crossed by a ray running east from the point, over all rings
// together, so holes need no special care. In a square from 0 to 10 with a hole from 4 to 6, the
// point (5, 5) crosses the edges at 6 and 10 and is outside, while (2, 5) crosses those at 4, 6
// and 10 and is inside.
bool Inside(const TGeoShape &shape, double lon, double lat)
{
    bool inside = false;
    for (const TGeoRing &ring : shape.Rings) {
        for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
            const TGeoPoint &a = ring[i];
            const TGeoPoint &b = ring[j];
            // Using the same strict comparison for both ends counts a vertex lying on the row once
            // for the two edges that pass through it, and drops level edges, which would divide by
            // zero below.
            if ((a.Lat > lat) != (b.Lat > lat)
                && lon < (b.Lon - a.Lon) * (lat - a.Lat) / (b.Lat - a.Lat) + a.Lon)
                inside = !inside;
        }
    }
    return inside;
}

// A point inside an area: the centre of its outer ring's vertices when that lies
// inside, else the middle of the widest stretch inside along the row through it.
TGeoPoint PointInside(const TGeoShape &shape)
{
    // The caller must pass at least one ring, and the first must not be empty, since its size is
    // the divisor below.
    const TGeoRing &outer = shape.Rings.front();
    TGeoPoint centre;
    for (const TGeoPoint &p : outer) {
        centre.Lon += p.Lon;
        centre.Lat += p.Lat;
    }
    centre.Lon /= double(outer.size());
    centre.Lat /= double(outer.size());
    if (Inside(shape, centre.Lon, centre.Lat))
        return centre;
    std::vector<double> crossings;
    for (const TGeoRing &ring : shape.Rings) {
        for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
            const TGeoPoint &a = ring[i];
            const TGeoPoint &b = ring[j];
            if ((a.Lat > centre.Lat) != (b.Lat > centre.Lat))
                crossings.push_back(
                    (b.Lon - a.Lon) * (centre.Lat - a.Lat) / (b.Lat - a.Lat) + a.Lon);
        }
    }
    // Each closed ring crosses the row an even number of times, so once sorted the crossings pair
    // up as entry and exit, with holes falling between pairs. For a U whose arms span 0 to 2 and 8
    // to 10, with the centre in the gap, the crossings are 0, 2, 8, 10 and the stretches 0-2 and
    // 8-10.
    std::sort(crossings.begin(), crossings.end());
    double bestWidth = -1;
    for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
        // The strict comparison keeps the westernmost of equally wide stretches; in the U above
        // the result is longitude 1. With no crossings at all the centre is returned unchanged.
        if (crossings[i + 1] - crossings[i] > bestWidth) {
            bestWidth = crossings[i + 1] - crossings[i];
            centre.Lon = (crossings[i] + crossings[i + 1]) / 2;
        }
    }
    return centre;
}

// The length is in plain degrees, with no allowance for latitude. It serves to compare pieces of
// one street in AddStreet and isn't a distance in metres.
double LineLength(const TGeoRing &line)
{
    double length = 0;
    for (std::size_t i = 1; i < line.size(); ++i)
        length += std::hypot(line[i].Lon - line[i - 1].Lon, line[i].Lat - line[i - 1].Lat);
    return length;
}

// Nodes without a location, such as those lying outside the extract, are skipped. The result can
// be shorter than the way or even empty, so callers check its size.
TGeoRing RingOf(const osmium::NodeRefList &nodes)
{
    TGeoRing ring;
    ring.reserve(nodes.size());
    for (const osmium::NodeRef &node : nodes)
        if (node.location().valid())
            ring.push_back({ .Lon = node.location().lon(), .Lat = node.location().lat() });
    return ring;
}

// Turns the objects osmium hands over into rows; osmium calls node, way and area by these names.
// The locate function and the street map are held by reference and must outlive the writer.
// Statements are prepared once and bound anew for each row.
class TWriter : public osmium::handler::Handler
{
public:
    TWriter(TSqliteConnection &db, const TOsmLocate &locate,
        std::map<std::pair<QString, std::int64_t>, TOsmImporter::TStreet> &streets)
        : FDb(db.Handle())
        , FLocate(locate)
        , FStreets(streets)
        , FFeature(db.Handle(),
              "INSERT INTO osm_features(kind, min_zoom, flags, name, points)"
              " VALUES(?1, ?2, ?3, ?4, ?5)")
        , FFeatureBox(
              db.Handle(), "INSERT INTO osm_boxes VALUES(last_insert_rowid(), ?1, ?2, ?3, ?4)")
        , FPlace(db.Handle(),
              "INSERT INTO osm_places(kind, name, latin_key, lat, lon) VALUES(?1, ?2, ?3, ?4, ?5)")
        , FAddress(db.Handle(),
              "INSERT INTO addresses(street, number, number_key, locality, place, postcode, lat,"
              " lon) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
        , FAddressPoint(db.Handle(), "INSERT INTO address_points VALUES(?1, ?2, ?2, ?3, ?3)")
        , FAddressName(db.Handle(),
              "INSERT INTO address_names(rowid, street, number, context) VALUES(?1, ?2, ?3, ?4)")
    { }

    void node(const osmium::Node &node)
    {
        if (!node.location().valid())
            return;
        const osmium::TagList &tags = node.tags();
        const double lon = node.location().lon();
        const double lat = node.location().lat();
        const char *place = tags.get_value_by_key("place");
        if (Is(place,
                { "city", "town", "village", "hamlet", "suburb", "quarter", "neighbourhood",
                    "borough", "isolated_dwelling" })) {
            const QString name = NameOf(tags);
            if (!name.isEmpty()) {
                FPlace.Bind(1, QString::fromUtf8(place)).Bind(2, name);
                // The key comes from the local name, not the Russian one shown, because Finish
                // matches it against the latin_key of places.
                FPlace.Bind(3, NormalisePlaceName(TagText(tags, "name")));
                FPlace.Bind(4, lat).Bind(5, lon);
                FPlace.Run();
            }
        }
        // A place node may carry an address as well, and most nodes carry neither; Address returns
        // early when the tags are missing.
        Address(tags, { .Lon = lon, .Lat = lat });
    }

    void way(const osmium::Way &way)
    {
        const osmium::TagList &tags = way.tags();
        const std::optional<TStreetKind> kind = LineKind(tags);
        // A closed way repeats its first node at the end, so even a triangle has four entries.
        const bool closed = way.nodes().size() > 3 && way.ends_have_same_location();
        // Closed ways without a line kind are left to area(), so that their address isn't written
        // twice. A closed way with a line kind, such as a roundabout, goes on as a line.
        if (!kind && (closed || !tags.has_key("addr:housenumber")))
            return;
        TGeoRing line = RingOf(way.nodes());
        if (line.empty())
            return;
        if (!kind) {
            // An address on an open way: its middle node.
            Address(tags, line[line.size() / 2]);
            return;
        }
        // Missing locations may have left a single point, which cannot be drawn as a line.
        if (line.size() < 2)
            return;
        const QString name = NameOf(tags);
        const int flags = (HasYes(tags, "bridge") ? StreetBridgeFlag : 0)
            | (HasYes(tags, "tunnel") ? StreetTunnelFlag : 0);
        WriteFeature(*kind, flags, name, TGeoShape { { line } });
        // Named roads are also gathered for the street search. Their rows are written in Finish,
        // when all pieces are known.
        if (IsRoad(*kind) && !name.isEmpty())
            AddStreet(name, line);
    }

    // Called with areas assembled from closed ways and multipolygon relations. Each outer ring
    // becomes a feature of its own together with its holes, but the whole area gives at most one
    // address, placed in the first usable outer ring.
    void area(const osmium::Area &area)
    {
        const osmium::TagList &tags = area.tags();
        const std::optional<TStreetKind> kind = AreaKind(tags);
        std::optional<TGeoShape> first;
        for (const osmium::OuterRing &outer : area.outer_rings()) {
            TGeoShape shape;
            shape.Rings.push_back(RingOf(outer));
            for (const osmium::InnerRing &inner : area.inner_rings(outer))
                shape.Rings.push_back(RingOf(inner));
            // Fewer than three points enclose nothing, and an empty ring would make PointInside
            // divide by zero.
            std::erase_if(shape.Rings, [](const TGeoRing &ring) { return ring.size() < 3; });
            if (shape.Rings.empty())
                continue;
            if (kind)
                WriteFeature(*kind, 0, QString(), shape);
            // The move empties the shape, so it has to come after WriteFeature.
            if (!first)
                first = std::move(shape);
        }
        if (first)
            Address(tags, PointInside(*first));
    }

private:
    void WriteFeature(TStreetKind kind, int flags, const QString &name, const TGeoShape &shape)
    {
        FFeature.Bind(1, int(kind)).Bind(2, MinZoom(kind)).Bind(3, flags).Bind(4, name);
        FFeature.Bind(5, PackShape(shape));
        FFeature.Run();
        // The box statement takes its row id from last_insert_rowid(), so no other insert may come
        // between the two runs.
        const TGeoBox box = BoundingBox(shape);
        FFeatureBox.Bind(1, box.West).Bind(2, box.East).Bind(3, box.South).Bind(4, box.North);
        FFeatureBox.Run();
    }

    // Writes one address to three tables under a common row id: the address itself, its position
    // and its search keys. Does nothing without both a house number and a street.
    void Address(const osmium::TagList &tags, TGeoPoint point)
    {
        const QString number = TagText(tags, "addr:housenumber");
        QString street = TagText(tags, "addr:street");
        // Settlements without street names number their houses by place, and addr:place then
        // stands in for the street.
        if (street.isEmpty())
            street = TagText(tags, "addr:place");
        if (number.isEmpty() || street.isEmpty())
            return;
        const QString city = TagText(tags, "addr:city");
        const QString postcode = TagText(tags, "addr:postcode");
        // Looked up after the early return, so objects without an address cost no search. The city
        // tag goes along with the position.
        const TOsmLocality locality = FLocate(point.Lat, point.Lon, city);
        const QString numberKey = HouseNumberKey(number);
        FAddress.Bind(1, street).Bind(2, number).Bind(3, numberKey).Bind(4, locality.Name);
        FAddress.Bind(5, locality.Place).Bind(6, postcode).Bind(7, point.Lat).Bind(8, point.Lon);
        FAddress.Run();
        // Must be read before the next insert, which would change it.
        const std::int64_t id = sqlite3_last_insert_rowid(FDb);
        // The statement uses each coordinate twice, as lower and upper bound, so the point is
        // stored as a box of no extent. Latitude comes first here, unlike in osm_boxes.
        FAddressPoint.Bind(1, id).Bind(2, point.Lat).Bind(3, point.Lon);
        FAddressPoint.Run();
        QStringList context = locality.SearchNames;
        context << city << postcode;
        FAddressName.Bind(1, id).Bind(2, NormaliseStreetName(street)).Bind(3, numberKey);
        FAddressName.Bind(4, JoinedSearchKeys(context));
        FAddressName.Run();
    }

    // Keeps one entry per street name and place, taking position and length from the longest
    // piece. With pieces of 0.002, 0.005 and 0.003 degrees, the second replaces the first and the
    // third changes nothing.
    void AddStreet(const QString &name, const TGeoRing &line)
    {
        const TGeoPoint middle = line[line.size() / 2];
        const double length = LineLength(line);
        const TOsmLocality locality = FLocate(middle.Lat, middle.Lon, QString());
        // The normalised name leads the key, so the map sorts by it; the name as written follows,
        // so spellings that normalise alike stay separate streets. Looking up a new key creates an
        // empty entry.
        TOsmImporter::TStreet &street
            = FStreets[{ NormaliseStreetName(name) + u'\n' + name, locality.Place }];
        // An empty name marks an entry just created, as way() passes no empty names. Without this
        // test a first piece of zero length would leave the entry blank.
        if (street.Name.isEmpty() || length > street.Length) {
            street = { name, locality, middle.Lat, middle.Lon, length };
        }
    }

    sqlite3 *FDb;
    const TOsmLocate &FLocate;
    std::map<std::pair<QString, std::int64_t>, TOsmImporter::TStreet> &FStreets;
    TSqliteStatement FFeature;
    TSqliteStatement FFeatureBox;
    TSqliteStatement FPlace;
    TSqliteStatement FAddress;
    TSqliteStatement FAddressPoint;
    TSqliteStatement FAddressName;
};

} // namespace

TOsmImporter::TOsmImporter(TSqliteConnection &db, TOsmLocate locate)
    : FDb(db)
    , FLocate(std::move(locate))
{ }

// May be called for several extracts in turn. The street map carries over between calls, so a
// street split across two files still ends up as one entry per place.
void TOsmImporter::Import(const QString &fileName)
{
    const auto fail = [&](const QString &message) -> void {
        throw ERavelinError(u"OpenStreetMap extract "_s + fileName + u": "_s + message);
    };
    if (!QFileInfo(fileName).isFile())
        fail(u"no such file"_s);
    try {
        const osmium::io::File input(QFile::encodeName(fileName).toStdString());
        if (input.format() == osmium::io::file_format::unknown)
            fail(u"not a known format (.osm.pbf, .osm, .osm.bz2, .osm.gz)"_s);
        osmium::area::Assembler::config_type config;
        osmium::area::MultipolygonManager<osmium::area::Assembler> manager { config, AreaFilter() };
        // The first pass collects the relations, so that the second knows which ways to keep for
        // them.
        osmium::relations::read_relations(input, manager);

        TLocationIndex index;
        TLocationHandler locations { index };
        // Extracts cut at a border hold ways whose nodes are absent. Without this the handler
        // would throw on the first one; with it those nodes stay without a location and RingOf
        // drops them.
        locations.ignore_errors();
        TWriter writer(FDb, FLocate, FStreets);
        osmium::io::Reader reader { input, osmium::io::read_meta::no };
        // The order matters: each object passes through the handlers from left to right, and the
        // writer and the manager both need the node locations that the first one fills in.
        // Finished areas come back through the callback to the same writer.
        osmium::apply(reader, locations, writer,
            manager.handler(
                [&writer](osmium::memory::Buffer &&buffer) { osmium::apply(buffer, writer); }));
        // Closed explicitly so that a late read error is thrown here; the destructor would swallow
        // it.
        reader.close();
    } catch (const ERavelinError &) {
        // Passed on as it is, so that a message from fail() doesn't get the file name put in front
        // twice.
        throw;
    } catch (const std::exception &error) {
        fail(QString::fromLocal8Bit(error.what()));
    }
}

void TOsmImporter::Finish()
{
    // A settlement whose own node in an extract has a Russian name takes it: the
    // gazetteer's Russian names of foreign towns are sometimes in another case
    // ("Нойбранденбурге"). The addresses and streets named after it follow.
    std::map<std::int64_t, std::pair<QString, QString>> renamed; // place: old and new name
    {
        // Equal keys alone could join namesakes far apart, so the two points must also be close:
        // 0.1 degrees of latitude is about 11 km. Ordering by id makes the choice among several
        // matches repeatable.
        TSqliteStatement candidates(FDb.Handle(),
            "SELECT p.id, p.name, o.name FROM osm_places o JOIN places p"
            " ON p.latin_key = o.latin_key AND abs(o.lat - p.lat) < 0.1"
            " AND abs(o.lon - p.lon) < 0.15"
            " WHERE o.kind IN ('city', 'town', 'village') ORDER BY o.id");
        while (candidates.Step()) {
            const QString russian = candidates.Text(2);
            // The first accepted name for a place stands. The Cyrillic test passes over names that
            // NameOf took from the local tag, such as "Neubrandenburg".
            if (renamed.contains(candidates.Int(0)) || russian == candidates.Text(1)
                || !std::any_of(russian.begin(), russian.end(),
                    [](QChar c) { return c.script() == QChar::Script_Cyrillic; }))
                continue;
            renamed[candidates.Int(0)] = { candidates.Text(1), russian };
        }
    }
    TSqliteStatement renamePlace(
        FDb.Handle(), "UPDATE places SET name = ?2, name_key = ?3 WHERE id = ?1");
    // Addresses are already in the table and need an update. Those whose locality differs from the
    // place's old name keep it.
    TSqliteStatement renameAddresses(
        FDb.Handle(), "UPDATE addresses SET locality = ?3 WHERE place = ?1 AND locality = ?2");
    for (const auto &[place, names] : renamed) {
        renamePlace.Bind(1, place).Bind(2, names.second).Bind(3, NormalisePlaceName(names.second));
        renamePlace.Run();
        renameAddresses.Bind(1, place).Bind(2, names.first).Bind(3, names.second);
        renameAddresses.Run();
    }
    // Streets are still in memory, so they are renamed here, before their rows are written. The
    // map key holds the place id and not its name, so it stays valid.
    for (auto &[key, entry] : FStreets) {
        const auto it = renamed.find(entry.Locality.Place);
        if (it != renamed.end() && it->second.first == entry.Locality.Name)
            entry.Locality.Name = it->second.second;
    }

    TSqliteStatement street(FDb.Handle(),
        "INSERT INTO streets(name, locality, place, lat, lon) VALUES(?1, ?2, ?3, ?4, ?5)");
    TSqliteStatement names(
        FDb.Handle(), "INSERT INTO street_names(rowid, name, context) VALUES(?1, ?2, ?3)");
    // The map is walked in key order, so row ids don't depend on the order in which the ways were
    // read.
    for (const auto &[key, entry] : FStreets) {
        street.Bind(1, entry.Name).Bind(2, entry.Locality.Name).Bind(3, entry.Locality.Place);
        street.Bind(4, entry.Lat).Bind(5, entry.Lon);
        street.Run();
        // The search row takes the id of the street row just inserted, which ties the two tables
        // together; it must be read before names.Run() inserts again.
        names.Bind(1, std::int64_t(sqlite3_last_insert_rowid(FDb.Handle())));
        names.Bind(2, NormaliseStreetName(entry.Name));
        names.Bind(3, JoinedSearchKeys(entry.Locality.SearchNames));
        names.Run();
    }
    // Leaves the importer empty, so another call wouldn't insert the same streets again.
    FStreets.clear();
}
