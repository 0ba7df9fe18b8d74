#include "mapdata/MapDatabase.h"

#include "common/RavelinError.h"
#include "mapdata/MapDataFormat.h"
#include "mapdata/PlaceNames.h"
#include "mapdata/SearchRank.h"
#include "mapdata/Sqlite.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <tuple>

using namespace Qt::StringLiterals;

namespace {

// Search radii for the nearest place, tried in turn; beyond the last one the point is
// taken to be at sea or in a wilderness.
constexpr double SearchRadiiKm[] = { 5, 25, 100, 200 };
// Nearer than this the point is said to be in the place; farther, only its region
// and country are named.
constexpr double LocalityKm = 30;
// A district is named when the point is this near to it.
constexpr double DistrictKm = 3;
// A house answer lies this near to the point asked about, a street answer this near.
constexpr double HouseKm = 0.05;
constexpr double StreetKm = 0.15;
// The work of a search is counted by the progress handler every this many steps.
constexpr int ProgressPeriod = 1000;
// Above this many places in a box, labels are read by population instead of by place.
constexpr int LabelScanLimit = 4000;
// Layer numbers in the file beyond this are taken for a broken file.
constexpr std::int64_t MaxLayerValue = 255;

struct TPlaceRow
{
    std::int64_t Id = 0;
    QString Name;
    QString Country;
    QString Region;
    std::int64_t Population = 0;
    double Lat = 0;
    double Lon = 0;
    bool District = false;
    std::int64_t City = 0;
    double DistanceKm = 0;
};

struct TAreaRow
{
    QString Name;
    double Lat = 0;
    double Lon = 0;
    TGeoBox Box;
};

// Columns 0-8 of every place query.
constexpr auto PlaceColumns
    = "p.id, p.name, p.country, p.region, p.population, p.lat, p.lon, p.district, p.city";

TPlaceRow ReadPlace(const TSqliteStatement &row)
{
    TPlaceRow place;
    place.Id = row.Int(0);
    place.Name = row.Text(1);
    place.Country = row.Text(2);
    place.Region = row.Text(3);
    place.Population = row.Int(4);
    place.Lat = row.Double(5);
    place.Lon = row.Double(6);
    place.District = row.Int(7) != 0;
    place.City = row.Int(8);
    return place;
}

// Longitude ranges inside [-180, 180] that cover the box, each with the shift that
// takes a longitude from the range back into the box.
struct TLonRange
{
    double West = 0;
    double East = 0;
    double Shift = 0;
};

std::vector<TLonRange> LonRanges(double west, double east)
{
    if (!(east - west < 360))
        return { { -180, 180, 0 } };
    const double shift = 360 * std::floor((west + 180) / 360);
    west -= shift;
    east -= shift;
    if (east <= 180)
        return { { west, east, shift } };
    return { { west, 180, shift }, { -180, east - 360, shift + 360 } };
}

// The half-size of the view that shows a place: larger for a larger place.
double PlaceSpanDegrees(std::int64_t population)
{
    if (population >= 1'000'000)
        return 0.3;
    if (population >= 100'000)
        return 0.12;
    if (population >= 10'000)
        return 0.05;
    return 0.025;
}

TGeoBox BoxAround(double lat, double lon, double halfLat)
{
    const double halfLon = halfLat / std::max(0.1, std::cos(lat * M_PI / 180));
    return { lon - halfLon, std::max(-90.0, lat - halfLat), lon + halfLon,
        std::min(90.0, lat + halfLat) };
}

// A street-level answer row: an address, or a street when Number is empty.
struct TStreetRow
{
    QString Street;
    QString Number;
    QString Locality;
    std::int64_t Place = 0;
    double Lat = 0;
    double Lon = 0;
    double DistanceKm = 0;
};

// Columns 0-5 of the address and street queries.
TStreetRow ReadStreetRow(const TSqliteStatement &row)
{
    return { row.Text(0), row.Text(1), row.Text(2), row.Int(3), row.Double(4), row.Double(5), 0 };
}

// The distance from a point to a line in kilometres, and the nearest point of the line,
// in a plane that is true to scale near the point (streets are short).
std::pair<double, TGeoPoint> DistanceToLine(double lat, double lon, const TGeoRing &line)
{
    const double kmPerLat = 111.195;
    const double kmPerLon = kmPerLat * std::cos(lat * M_PI / 180);
    double best = std::numeric_limits<double>::infinity();
    TGeoPoint nearest;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const double ax = (line[i].Lon - lon) * kmPerLon;
        const double ay = (line[i].Lat - lat) * kmPerLat;
        const std::size_t j = i + 1 < line.size() ? i + 1 : i;
        const double bx = (line[j].Lon - lon) * kmPerLon;
        const double by = (line[j].Lat - lat) * kmPerLat;
        const double dx = bx - ax;
        const double dy = by - ay;
        const double length2 = dx * dx + dy * dy;
        const double t = length2 > 0 ? std::clamp(-(ax * dx + ay * dy) / length2, 0.0, 1.0) : 0;
        const double distance = std::hypot(ax + t * dx, ay + t * dy);
        if (distance < best) {
            best = distance;
            nearest = { .Lon = line[i].Lon + t * (line[j].Lon - line[i].Lon),
                .Lat = line[i].Lat + t * (line[j].Lat - line[i].Lat) };
        }
    }
    return { best, nearest };
}

// Street words with the German street word in its one form.
QStringList StreetWords(const QStringList &words)
{
    QStringList streetWords;
    for (const QString &word : words)
        streetWords += StreetWord(word);
    return streetWords;
}

// The first word after every word that begins with the prefix.
QString PrefixEnd(QString prefix)
{
    prefix.back() = QChar(char16_t(prefix.back().unicode() + 1));
    return prefix;
}

QString JoinAddress(const QStringList &parts)
{
    QStringList present;
    for (const QString &part : parts)
        if (!part.isEmpty())
            present += part;
    return present.join(u", "_s);
}

bool Meets(const TGeoBox &a, const TGeoBox &b)
{
    return a.West <= b.East && a.East >= b.West && a.South <= b.North && a.North >= b.South;
}

// A query word as one full-text index holds it: the match term of its phrase and, where
// the term tables know it, the rows it is in by the index's filters.
struct TIndexTerm
{
    QString Match;
    std::array<std::int64_t, 3> Hits { UnknownHits, UnknownHits, UnknownHits };
};

QStringList MatchTexts(const std::vector<TIndexTerm> &terms)
{
    QStringList texts;
    for (const TIndexTerm &term : terms)
        texts += term.Match;
    return texts;
}

// The rows of each phrase of "{name context} : (t1 AND t2 ...) AND name : (t1 OR t2 ...)"
// in its order: the terms by the index's first filter, then by its second.
std::vector<std::int64_t> PhraseHits(const std::vector<TIndexTerm> &terms)
{
    std::vector<std::int64_t> hits;
    for (const std::size_t filter : { 0U, 1U })
        for (const TIndexTerm &term : terms)
            hits.push_back(term.Hits[filter]);
    return hits;
}

// The file is only ever read, so a connection keeps its shared lock from its first read
// on: without it every statement locks and unlocks the file and looks for a hot journal,
// system calls that cost a small answer a third of its time.
//
// For the same reason it stays in one read transaction: a statement that ends outside one
// takes a lock of the whole process (SQLite's unlock notification, which Debian builds in),
// and a search runs some fifteen statements, which searching threads queued on.
//
// The pages are read through a memory map of the file: a look-up that visits pages all
// over it (a search joining a thousand places) takes them from the system's page cache
// without a read and a copy each, and the connections of many threads share one copy of
// the pages instead of a cache each. The builder replaces the file by renaming a new one
// over it, which leaves the mapped old one whole.
TSqliteConnection OpenForReading(const QString &fileName)
{
    TSqliteConnection db(fileName, SQLITE_OPEN_READONLY);
    db.Execute("PRAGMA locking_mode = EXCLUSIVE");
    db.Execute("PRAGMA mmap_size = 1073741824");
    AddSearchFunctions(db.Handle());
    db.Execute("BEGIN");
    return db;
}

} // namespace

struct TMapDatabase::TConnection
{
    explicit TConnection(const QString &fileName)
        : Db(OpenForReading(fileName))
        , AllShapes(Db.Handle(),
              "SELECT b.west, b.south, b.east, b.north, s.layer, s.detail, s.min_zoom, s.points"
              " FROM shapes s JOIN shape_boxes b ON b.id = s.id ORDER BY s.id")
        , AllStreetFeatures(Db.Handle(),
              "SELECT b.west, b.south, b.east, b.north, f.min_zoom, f.kind, f.flags, f.name,"
              " f.points FROM osm_features f JOIN osm_boxes b ON b.id = f.id ORDER BY f.id")
        , HouseNumbers(Db.Handle(),
              "SELECT a.number, a.lat, a.lon FROM address_points r JOIN addresses a ON a.id = r.id"
              " WHERE r.west <= ?1 AND r.east >= ?2 AND r.south <= ?3 AND r.north >= ?4"
              " ORDER BY a.id LIMIT ?5")
        , CountInBox(Db.Handle(),
              "SELECT count(*) FROM (SELECT 1 FROM place_points"
              " WHERE west <= ?1 AND east >= ?2 AND south <= ?3 AND north >= ?4 LIMIT ?5)")
        , LabelsByPlace(Db.Handle(),
              "SELECT p.name, p.lat, p.lon, p.population FROM place_points r"
              " JOIN places p ON p.id = r.id"
              " WHERE r.west <= ?1 AND r.east >= ?2 AND r.south <= ?3 AND r.north >= ?4"
              " ORDER BY p.population DESC, p.id LIMIT ?5")
        , LabelsByPopulation(Db.Handle(),
              "SELECT name, lat, lon, population FROM places INDEXED BY places_by_population"
              " WHERE lon <= ?1 AND lon >= ?2 AND lat <= ?3 AND lat >= ?4"
              " ORDER BY population DESC, id LIMIT ?5")
        , Find(Db.Handle(),
              "SELECT rowid, place_quality(place_names, ?2, ?3) FROM place_names"
              " WHERE place_names MATCH ?1")
        , AllPlaceKeys(Db.Handle(), "SELECT keys FROM place_order_keys")
        , FindHouses(Db.Handle(),
              "SELECT a.street, a.number, a.locality, a.place, a.lat, a.lon"
              " FROM address_names JOIN addresses a ON a.id = address_names.rowid"
              " WHERE address_names MATCH ?1 AND a.number_key = ?2"
              " ORDER BY search_rank(address_names, ?4), a.id LIMIT ?3")
        , FindStreets(Db.Handle(),
              "SELECT s.name, '', s.locality, s.place, s.lat, s.lon"
              " FROM street_names JOIN streets s ON s.id = street_names.rowid"
              " WHERE street_names MATCH ?1 ORDER BY search_rank(street_names, ?3), s.id"
              " LIMIT ?2")
        , NearAddresses(Db.Handle(),
              "SELECT a.street, a.number, a.locality, a.place, a.lat, a.lon"
              " FROM address_points r JOIN addresses a ON a.id = r.id"
              " WHERE r.west <= ?1 AND r.east >= ?2 AND r.south <= ?3 AND r.north >= ?4")
        , NearRoads(Db.Handle(),
              "SELECT f.name, f.points FROM osm_boxes b JOIN osm_features f ON f.id = b.id"
              " WHERE b.west <= ?1 AND b.east >= ?2 AND b.south <= ?3 AND b.north >= ?4"
              " AND f.kind >= ?5 AND f.name != '' ORDER BY f.id")
        , StreetByName(Db.Handle(),
              "SELECT name, '', locality, place, lat, lon FROM streets WHERE name = ?1")
        , Near(Db.Handle(),
              (u"SELECT "_s + QLatin1StringView(PlaceColumns)
                  + u" FROM place_points r JOIN places p ON p.id = r.id"
                    " WHERE r.west <= ?1 AND r.east >= ?2 AND r.south <= ?3 AND r.north >= ?4"_s)
                  .toUtf8()
                  .constData())
        , PlaceById(Db.Handle(),
              (u"SELECT "_s + QLatin1StringView(PlaceColumns) + u" FROM places p WHERE p.id = ?1"_s)
                  .toUtf8()
                  .constData())
        , Region(Db.Handle(),
              "SELECT name, lat, lon, west, south, east, north FROM regions WHERE key = ?1")
        , Country(Db.Handle(),
              "SELECT name, lat, lon, west, south, east, north FROM countries WHERE code = ?1")
    {
        sqlite3_progress_handler(Db.Handle(), ProgressPeriod, &TConnection::Progress, this);
        for (const TSearchTermTable &table : SearchTermTables) {
            const std::string name = table.Table;
            // The first term from ?1 on, its number, its rows by filter, and the number
            // of the first term from ?2 on (?3 when there is none).
            Vocabularies.emplace_back(Db.Handle(),
                ("SELECT term, ord, hits0, hits1, hits2, coalesce((SELECT ord FROM " + name
                    + " WHERE term >= ?2 ORDER BY term LIMIT 1), ?3) FROM " + name
                    + " WHERE term >= ?1 ORDER BY term LIMIT 1")
                    .c_str());
            TSqliteStatement last(
                Db.Handle(), ("SELECT ord FROM " + name + " ORDER BY term DESC LIMIT 1").c_str());
            TermCounts.push_back(last.Step() ? last.Int(0) + 1 : 0);
        }
    }

    // Match terms of the words in one index: a long enough word is a prefix while it
    // stands for at most MaxPrefixExpansions of the index's words, else a whole word.
    // A prefix that stands for one word is matched as that word, and a word the index
    // holds comes with its row counts: the same rows and the same rank, at less cost.
    // Without prefixes every word matches whole.
    std::vector<TIndexTerm> Terms(TSearchIndex index, const QStringList &words,
        std::int64_t &expansions, bool prefixes = true)
    {
        TSqliteStatement &vocabulary = Vocabularies[std::size_t(index)];
        std::vector<TIndexTerm> terms;
        for (const QString &word : words) {
            std::int64_t count = 0;
            QString first;
            std::array<std::int64_t, 3> hits { UnknownHits, UnknownHits, UnknownHits };
            vocabulary.Bind(1, word)
                .Bind(2, PrefixEnd(word))
                .Bind(3, TermCounts[std::size_t(index)]);
            ReadRows(vocabulary, [&](const TSqliteStatement &row) {
                first = row.Text(0);
                count = row.Int(5) - row.Int(1);
                for (int k = 0; k < 3; ++k)
                    if (!row.IsNull(2 + k))
                        hits[std::size_t(k)] = row.Int(2 + k);
            });
            const bool prefix
                = prefixes && word.size() >= ShortestPrefixWord && count <= MaxPrefixExpansions;
            if (prefix)
                expansions += count;
            TIndexTerm term;
            if (prefix && count == 1) {
                term.Match = QuotedTerm(first, false);
                term.Hits = hits;
            } else if (!prefix && count > 0 && first == word) {
                term.Match = QuotedTerm(word, false);
                term.Hits = hits;
            } else {
                term.Match = QuotedTerm(word, prefix);
            }
            terms.push_back(std::move(term));
        }
        return terms;
    }

    // Counts the work of every statement; ends the running one once a budget is spent.
    static int Progress(void *self)
    {
        auto *connection = static_cast<TConnection *>(self);
        connection->Work += ProgressPeriod;
        return connection->Budget > 0 && connection->Work > connection->Budget ? 1 : 0;
    }

    bool OverBudget() const { return Budget > 0 && Work > Budget; }

    // Steps through a statement's rows; when the budget runs out the rows read so far
    // stand and the statement is made ready again.
    template<typename TRow> void ReadRows(TSqliteStatement &statement, TRow &&row)
    {
        try {
            while (statement.Step())
                row(statement);
        } catch (const ERavelinError &) {
            statement.Reset();
            if (!OverBudget())
                throw;
            return;
        }
        statement.Reset();
    }

    // The answer entry of an address or a street, named with the settlement's region
    // and country.
    TFoundPlace DescribeStreet(const TStreetRow &row)
    {
        TFoundPlace found;
        if (const std::optional<TPlaceRow> place = row.Place ? Place(row.Place) : std::nullopt) {
            const std::optional<TAreaRow> region = Area(Region, place->Region);
            const std::optional<TAreaRow> country = Area(Country, place->Country);
            found.CountryCode = place->Country;
            found.CountryName = country ? country->Name : place->Country;
            found.AdministrativeArea = region ? region->Name : QString();
        }
        found.Locality = row.Locality;
        found.Thoroughfare = row.Street;
        found.Premise = row.Number;
        found.Address = JoinAddress(
            { row.Street, row.Number, row.Locality, found.AdministrativeArea, found.CountryName });
        found.Lat = row.Lat;
        found.Lon = row.Lon;
        found.Box = BoxAround(row.Lat, row.Lon, row.Number.isEmpty() ? 0.004 : 0.0015);
        return found;
    }

    // The nearest address within HouseKm.
    std::optional<TStreetRow> AddressNear(double lat, double lon)
    {
        const TGeoBox box = BoxAround(lat, lon, HouseKm / 111.0);
        NearAddresses.Bind(1, box.East).Bind(2, box.West).Bind(3, box.North).Bind(4, box.South);
        std::optional<TStreetRow> nearest;
        ReadRows(NearAddresses, [&](const TSqliteStatement &row) {
            TStreetRow address = ReadStreetRow(row);
            address.DistanceKm = DistanceKm(lat, lon, address.Lat, address.Lon);
            if (address.DistanceKm <= HouseKm
                && (!nearest || address.DistanceKm < nearest->DistanceKm))
                nearest = std::move(address);
        });
        return nearest;
    }

    // The nearest named road within StreetKm, at its point nearest to the point.
    std::optional<TStreetRow> StreetNear(double lat, double lon)
    {
        const TGeoBox box = BoxAround(lat, lon, StreetKm / 111.0);
        NearRoads.Bind(1, box.East).Bind(2, box.West).Bind(3, box.North).Bind(4, box.South);
        NearRoads.Bind(5, int(TStreetKind::Motorway));
        std::optional<TStreetRow> nearest;
        ReadRows(NearRoads, [&](const TSqliteStatement &row) {
            const std::optional<TGeoShape> shape = UnpackShape(row.BlobData(1), row.BlobSize(1));
            if (!shape || shape->Rings.empty())
                return;
            const auto [distance, point] = DistanceToLine(lat, lon, shape->Rings.front());
            if (distance <= StreetKm && (!nearest || distance < nearest->DistanceKm))
                nearest = TStreetRow { row.Text(0), {}, {}, 0, point.Lat, point.Lon, distance };
        });
        if (!nearest)
            return nearest;
        // The street's locality: of its entry nearest to the point.
        StreetByName.Bind(1, nearest->Street);
        double entryKm = std::numeric_limits<double>::infinity();
        ReadRows(StreetByName, [&](const TSqliteStatement &row) {
            const TStreetRow entry = ReadStreetRow(row);
            const double km = DistanceKm(lat, lon, entry.Lat, entry.Lon);
            if (km < entryKm) {
                entryKm = km;
                nearest->Locality = entry.Locality;
                nearest->Place = entry.Place;
            }
        });
        return nearest;
    }

    // A region or a country, each read once a connection: every answer names its
    // settlement's two, and there are few of them.
    std::optional<TAreaRow> Area(TSqliteStatement &statement, const QString &key)
    {
        QHash<QString, std::optional<TAreaRow>> &known
            = &statement == &Region ? KnownRegions : KnownCountries;
        if (const auto it = known.constFind(key); it != known.constEnd())
            return *it;
        statement.Bind(1, key);
        std::optional<TAreaRow> area;
        if (statement.Step()) {
            area = TAreaRow { statement.Text(0), statement.Double(1), statement.Double(2),
                { statement.Double(3), statement.Double(4), statement.Double(5),
                    statement.Double(6) } };
        }
        statement.Reset();
        known.insert(key, area);
        return area;
    }

    std::optional<TPlaceRow> Place(std::int64_t id)
    {
        PlaceById.Bind(1, id);
        std::optional<TPlaceRow> place;
        if (PlaceById.Step())
            place = ReadPlace(PlaceById);
        PlaceById.Reset();
        return place;
    }

    // The answer entry of a place; a district is named with its city.
    TFoundPlace Describe(const TPlaceRow &place)
    {
        std::optional<TPlaceRow> city;
        if (place.District && place.City != 0)
            city = Place(place.City);
        const TPlaceRow &settlement = city ? *city : place;
        const std::optional<TAreaRow> region = Area(Region, settlement.Region);
        const std::optional<TAreaRow> country = Area(Country, settlement.Country);
        TFoundPlace found;
        found.CountryCode = settlement.Country;
        found.CountryName = country ? country->Name : settlement.Country;
        found.AdministrativeArea = region ? region->Name : QString();
        found.Locality = settlement.Name;
        found.Address = JoinAddress({ place.Name, city ? city->Name : QString(),
            found.AdministrativeArea, found.CountryName });
        found.Lat = place.Lat;
        found.Lon = place.Lon;
        found.Box = BoxAround(place.Lat, place.Lon, PlaceSpanDegrees(place.Population));
        return found;
    }

    std::optional<TFoundPlace> DescribeRegion(const QString &key, const QString &countryCode)
    {
        const std::optional<TAreaRow> region = Area(Region, key);
        if (!region)
            return std::nullopt;
        const std::optional<TAreaRow> country = Area(Country, countryCode);
        TFoundPlace found;
        found.CountryCode = countryCode;
        found.CountryName = country ? country->Name : countryCode;
        found.AdministrativeArea = region->Name;
        found.Address = JoinAddress({ region->Name, found.CountryName });
        found.Lat = region->Lat;
        found.Lon = region->Lon;
        found.Box = region->Box;
        return found;
    }

    std::optional<TFoundPlace> DescribeCountry(const QString &code)
    {
        const std::optional<TAreaRow> country = Area(Country, code);
        if (!country)
            return std::nullopt;
        TFoundPlace found;
        found.CountryCode = code;
        found.CountryName = country->Name;
        found.Address = country->Name;
        found.Lat = country->Lat;
        found.Lon = country->Lon;
        found.Box = country->Box;
        return found;
    }

    // Places within the radius, nearest first.
    std::vector<TPlaceRow> PlacesNear(double lat, double lon, double radiusKm)
    {
        const TGeoBox box = BoxAround(lat, lon, radiusKm / 111.0);
        std::vector<TPlaceRow> places;
        for (const TLonRange &range : LonRanges(box.West, box.East)) {
            Near.Bind(1, range.East).Bind(2, range.West).Bind(3, box.North).Bind(4, box.South);
            while (Near.Step()) {
                TPlaceRow place = ReadPlace(Near);
                place.DistanceKm = DistanceKm(lat, lon, place.Lat, place.Lon);
                if (place.DistanceKm <= radiusKm)
                    places.push_back(std::move(place));
            }
            Near.Reset();
        }
        std::sort(places.begin(), places.end(), [](const TPlaceRow &a, const TPlaceRow &b) {
            return std::tie(a.DistanceKm, a.Id) < std::tie(b.DistanceKm, b.Id);
        });
        return places;
    }

    TSqliteConnection Db;
    TSqliteStatement AllShapes;
    TSqliteStatement AllStreetFeatures;
    TSqliteStatement HouseNumbers;
    TSqliteStatement CountInBox;
    TSqliteStatement LabelsByPlace;
    TSqliteStatement LabelsByPopulation;
    TSqliteStatement Find;
    TSqliteStatement AllPlaceKeys;
    TSqliteStatement FindHouses;
    TSqliteStatement FindStreets;
    TSqliteStatement NearAddresses;
    TSqliteStatement NearRoads;
    TSqliteStatement StreetByName;
    TSqliteStatement Near;
    TSqliteStatement PlaceById;
    TSqliteStatement Region;
    TSqliteStatement Country;
    QHash<QString, std::optional<TAreaRow>> KnownRegions; // by key, as the file has them
    QHash<QString, std::optional<TAreaRow>> KnownCountries; // by code
    std::vector<TSqliteStatement> Vocabularies; // by TSearchIndex
    std::vector<std::int64_t> TermCounts; // by TSearchIndex
    std::int64_t Work = 0; // steps since the count was last cleared
    std::int64_t Budget = 0; // none when 0
};

// A connection borrowed from the pool for one call.
class TMapDatabase::TLease
{
public:
    explicit TLease(const TMapDatabase &owner)
        : FOwner(owner)
        , FConnection(owner.Take())
        , FExceptions(std::uncaught_exceptions())
    { }
    // A call that ends in an exception may leave a statement half run: that connection
    // is closed rather than given to the next call.
    ~TLease()
    {
        if (std::uncaught_exceptions() == FExceptions)
            FOwner.Give(std::move(FConnection));
    }
    TLease(const TLease &) = delete;
    TLease &operator=(const TLease &) = delete;

    TConnection *operator->() const { return FConnection.get(); }

private:
    const TMapDatabase &FOwner;
    std::unique_ptr<TConnection> FConnection;
    int FExceptions;
};

// One layer's shapes with what a query filters them on, in separate arrays so that a
// query scans only the boxes. The boxes are the R*Tree's, whose 32-bit bounds are rounded
// outwards, so that the same shapes meet a box as in the file. Complete before the
// constructor, which destroys the member on unwind.
struct TMapDatabase::TLayerShapes
{
    std::vector<TGeoBox> Boxes;
    std::vector<std::pair<TShapeDetail, double>> DetailAndMinZoom;
    std::vector<TGeoShape> Shapes;
};

// The street-level things with their boxes (the R*Tree's, as for the shapes) and the
// zoom they show from.
struct TMapDatabase::TStoredStreets
{
    std::vector<TGeoBox> Boxes;
    std::vector<double> MinZooms;
    std::vector<TStreetFeature> Features;
};

TMapDatabase::TMapDatabase(const QString &fileName)
    : FFileName(fileName)
{
    if (!QFileInfo(fileName).isFile())
        throw ERavelinError(u"The map data file "_s + fileName + u" does not exist."_s);
    auto connection = std::make_unique<TConnection>(fileName);
    TSqliteStatement version(connection->Db.Handle(), "PRAGMA user_version");
    if (!version.Step() || version.Int(0) != MapDataFormatVersion)
        throw ERavelinError(u"The map data file "_s + fileName
            + u" is of another format; build it again with ravelin-mapdata."_s);
    Give(std::move(connection));
}

TMapDatabase::~TMapDatabase() = default;

std::unique_ptr<TMapDatabase::TConnection> TMapDatabase::Take() const
{
    {
        const std::lock_guard lock(FPoolMutex);
        if (!FIdle.empty()) {
            auto connection = std::move(FIdle.back());
            FIdle.pop_back();
            return connection;
        }
    }
    return std::make_unique<TConnection>(FFileName);
}

void TMapDatabase::Give(std::unique_ptr<TConnection> connection) const
{
    // An error that ended the connection's read transaction leaves it out of the pool.
    if (!connection || sqlite3_get_autocommit(connection->Db.Handle()))
        return;
    const std::lock_guard lock(FPoolMutex);
    FIdle.push_back(std::move(connection));
}

const std::vector<TMapDatabase::TLayerShapes> &TMapDatabase::StoredShapes() const
{
    // A failed read throws out of call_once, which leaves the flag unset for the next call.
    std::call_once(FShapesRead, [this] {
        const TLease db(*this);
        TSqliteStatement &query = db->AllShapes;
        std::vector<TLayerShapes> layers;
        while (query.Step()) {
            std::optional<TGeoShape> shape = UnpackShape(query.BlobData(7), query.BlobSize(7));
            const std::int64_t layer = query.Int(4);
            if (!shape || layer < 0 || layer > MaxLayerValue) {
                query.Reset();
                throw ERavelinError(
                    u"The map data file "_s + FFileName + u" holds a broken shape."_s);
            }
            if (std::size_t(layer) >= layers.size())
                layers.resize(std::size_t(layer) + 1);
            TLayerShapes &shapes = layers[std::size_t(layer)];
            shapes.Boxes.push_back(
                { query.Double(0), query.Double(1), query.Double(2), query.Double(3) });
            shapes.DetailAndMinZoom.emplace_back(TShapeDetail(query.Int(5)), query.Double(6));
            shapes.Shapes.push_back(std::move(*shape));
        }
        query.Reset();
        FShapes = std::move(layers);
    });
    return FShapes;
}

void TMapDatabase::ForEachShape(TMapLayer layer, const TGeoBox &box, int zoom,
    const std::function<void(const TGeoShape &)> &visit) const
{
    const TShapeDetail detail = zoom < FineDetailZoom ? TShapeDetail::Coarse : TShapeDetail::Fine;
    const std::vector<TLayerShapes> &layers = StoredShapes();
    if (std::size_t(layer) >= layers.size())
        return;
    const TLayerShapes &shapes = layers[std::size_t(layer)];
    for (std::size_t i = 0; i < shapes.Boxes.size(); ++i) {
        if (!Meets(shapes.Boxes[i], box))
            continue;
        const auto [shapeDetail, minZoom] = shapes.DetailAndMinZoom[i];
        if ((shapeDetail == detail || shapeDetail == TShapeDetail::Any) && minZoom <= zoom)
            visit(shapes.Shapes[i]);
    }
}

std::vector<TGeoShape> TMapDatabase::Shapes(TMapLayer layer, const TGeoBox &box, int zoom) const
{
    std::vector<TGeoShape> shapes;
    ForEachShape(layer, box, zoom, [&](const TGeoShape &shape) { shapes.push_back(shape); });
    return shapes;
}

const TMapDatabase::TStoredStreets &TMapDatabase::StoredStreets() const
{
    std::call_once(FStreetsRead, [this] {
        const TLease db(*this);
        TSqliteStatement &query = db->AllStreetFeatures;
        TStoredStreets streets;
        while (query.Step()) {
            std::optional<TGeoShape> shape = UnpackShape(query.BlobData(8), query.BlobSize(8));
            if (!shape) {
                query.Reset();
                throw ERavelinError(
                    u"The map data file "_s + FFileName + u" holds a broken shape."_s);
            }
            streets.Boxes.push_back(
                { query.Double(0), query.Double(1), query.Double(2), query.Double(3) });
            streets.MinZooms.push_back(query.Double(4));
            const int flags = int(query.Int(6));
            streets.Features.push_back(
                { TStreetKind(query.Int(5)), query.Text(7), (flags & StreetBridgeFlag) != 0,
                    (flags & StreetTunnelFlag) != 0, std::move(*shape) });
        }
        query.Reset();
        FStreets = std::make_unique<TStoredStreets>(std::move(streets));
    });
    return *FStreets;
}

const TPlaceOrderKeys &TMapDatabase::PlaceOrderKeys() const
{
    std::call_once(FPlaceKeysRead, [this] {
        const TLease db(*this);
        TSqliteStatement &query = db->AllPlaceKeys;
        std::optional<TPlaceOrderKeys> read;
        if (query.Step())
            read = UnpackPlaceOrderKeys(query.BlobData(0), query.BlobSize(0));
        query.Reset();
        if (!read)
            throw ERavelinError(
                u"The map data file "_s + FFileName + u" holds broken keys of its places."_s);
        auto keys = std::make_unique<TPlaceOrderKeys>(std::move(*read));
        FPlaceKeys = std::move(keys);
    });
    return *FPlaceKeys;
}

std::vector<TStreetFeature> TMapDatabase::StreetFeatures(const TGeoBox &box, int zoom) const
{
    const TStoredStreets &streets = StoredStreets();
    std::vector<TStreetFeature> features;
    for (std::size_t i = 0; i < streets.Boxes.size(); ++i)
        if (Meets(streets.Boxes[i], box) && streets.MinZooms[i] <= zoom)
            features.push_back(streets.Features[i]);
    return features;
}

std::vector<THouseNumber> TMapDatabase::HouseNumbers(const TGeoBox &box, int limit) const
{
    const TLease db(*this);
    TSqliteStatement &query = db->HouseNumbers;
    query.Bind(1, box.East).Bind(2, box.West).Bind(3, box.North).Bind(4, box.South);
    query.Bind(5, limit);
    std::vector<THouseNumber> numbers;
    while (query.Step())
        numbers.push_back(
            { .Number = query.Text(0), .Lat = query.Double(1), .Lon = query.Double(2) });
    query.Reset();
    return numbers;
}

std::vector<TMapLabel> TMapDatabase::Labels(const TGeoBox &box, int limit) const
{
    std::vector<TMapLabel> labels;
    if (limit <= 0)
        return labels;
    const TLease db(*this);
    for (const TLonRange &range : LonRanges(box.West, box.East)) {
        TSqliteStatement &count = db->CountInBox;
        count.Bind(1, range.East).Bind(2, range.West).Bind(3, box.North).Bind(4, box.South);
        count.Bind(5, LabelScanLimit + 1);
        const bool crowded = count.Step() && count.Int(0) > LabelScanLimit;
        count.Reset();
        TSqliteStatement &query = crowded ? db->LabelsByPopulation : db->LabelsByPlace;
        query.Bind(1, range.East).Bind(2, range.West).Bind(3, box.North).Bind(4, box.South);
        query.Bind(5, limit);
        while (query.Step()) {
            labels.push_back(
                { query.Text(0), query.Double(1), query.Double(2) + range.Shift, query.Int(3) });
        }
        query.Reset();
    }
    std::stable_sort(labels.begin(), labels.end(),
        [](const TMapLabel &a, const TMapLabel &b) { return a.Population > b.Population; });
    if (labels.size() > std::size_t(limit))
        labels.resize(std::size_t(limit));
    return labels;
}

std::vector<TFoundPlace> TMapDatabase::FindPlaces(
    const QString &query, bool preferRussia, int limit) const
{
    return FindPlaces(query, preferRussia, limit, nullptr);
}

std::vector<TFoundPlace> TMapDatabase::FindPlaces(
    const QString &query, bool preferRussia, int limit, TSearchWork *work) const
{
    const TAddressQuery parts = AddressQueryWords(query);
    const QStringList words = PlaceQueryWords(query);
    std::vector<TFoundPlace> found;
    if (work)
        *work = {};
    if (words.isEmpty() || limit <= 0)
        return found;
    // Read on the first search, outside its budget.
    const TPlaceOrderKeys &keys = PlaceOrderKeys();
    const TLease db(*this);
    db->Work = 0;
    db->Budget = SearchBudgetSteps;
    const auto pagesRead = [&db] {
        int hits = 0;
        int misses = 0;
        int highest = 0;
        sqlite3_db_status(db->Db.Handle(), SQLITE_DBSTATUS_CACHE_HIT, &hits, &highest, 0);
        sqlite3_db_status(db->Db.Handle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &highest, 0);
        return std::int64_t(hits) + misses;
    };
    const std::int64_t pagesBefore = pagesRead();
    std::int64_t expansions = 0;
    std::vector<TStreetRow> streetLevel;
    std::vector<std::int64_t> places; // ids
    const auto room = [&] { return limit - int(streetLevel.size() + places.size()); };

    // Houses, then streets: every word in the street's name or its locality, at least
    // one in the name. The rank is told the rows of each phrase, in their order.
    if (!parts.Words.isEmpty()) {
        const QStringList streetWords = StreetWords(parts.Words);
        std::vector<TIndexTerm> terms = db->Terms(AddressSearchIndex, streetWords, expansions);
        QStringList matches = MatchTexts(terms);
        for (const QString &number : parts.Numbers) {
            if (room() <= 0 || db->OverBudget())
                break;
            const std::vector<TIndexTerm> numberTerm
                = db->Terms(AddressSearchIndex, { NormalisePlaceName(number) }, expansions, false);
            std::vector<std::int64_t> hits = PhraseHits(terms);
            hits.push_back(numberTerm.front().Hits[2]);
            TSqliteStatement &houses = db->FindHouses;
            houses.Bind(1,
                u"{street context} : ("_s + matches.join(u" AND "_s) + u") AND street : ("_s
                    + matches.join(u" OR "_s) + u") AND number : "_s + numberTerm.front().Match);
            houses.Bind(2, number).Bind(3, room()).BindPointer(4, &hits, PhraseHitsType);
            db->ReadRows(houses,
                [&](const TSqliteStatement &row) { streetLevel.push_back(ReadStreetRow(row)); });
        }
        if (room() > 0 && !db->OverBudget()) {
            terms = db->Terms(StreetSearchIndex, streetWords, expansions);
            matches = MatchTexts(terms);
            std::vector<std::int64_t> hits = PhraseHits(terms);
            TSqliteStatement &streets = db->FindStreets;
            streets.Bind(1,
                u"{name context} : ("_s + matches.join(u" AND "_s) + u") AND name : ("_s
                    + matches.join(u" OR "_s) + u')');
            streets.Bind(2, room()).BindPointer(3, &hits, PhraseHitsType);
            db->ReadRows(streets,
                [&](const TSqliteStatement &row) { streetLevel.push_back(ReadStreetRow(row)); });
        }
    }

    // Places: Russian ones first where preferred, then by how well they match, then the
    // most populous. A search cut short by its budget has no order to go by and gives
    // none.
    if (room() > 0 && !db->OverBudget()) {
        const QString match
            = MatchTexts(db->Terms(PlaceSearchIndex, words, expansions)).join(u" AND "_s);
        struct TCandidate
        {
            bool Home;
            std::int64_t Quality;
            std::int64_t Population;
            std::int64_t Id;
        };
        std::vector<TCandidate> candidates;
        TSqliteStatement &find = db->Find;
        find.Bind(1, match).BindPointer(
            2, const_cast<TPlaceOrderKeys *>(&keys), PlaceOrderKeysType);
        find.Bind(3, words.join(u' '));
        db->ReadRows(find, [&](const TSqliteStatement &row) {
            const std::int64_t id = row.Int(0);
            const std::optional<std::size_t> place = keys.Find(id);
            candidates.push_back({ preferRussia && place && keys.Russian[*place], row.Int(1),
                place ? keys.Populations[*place] : 0, id });
        });
        if (!db->OverBudget()) {
            const std::size_t kept = std::min(candidates.size(), std::size_t(room()));
            std::partial_sort(candidates.begin(), candidates.begin() + std::ptrdiff_t(kept),
                candidates.end(), [](const TCandidate &a, const TCandidate &b) {
                    return std::tuple(!a.Home, a.Quality, -a.Population, a.Id)
                        < std::tuple(!b.Home, b.Quality, -b.Population, b.Id);
                });
            for (std::size_t i = 0; i < kept; ++i)
                places.push_back(candidates[i].Id);
        }
    }
    if (work)
        *work = { db->Work, pagesRead() - pagesBefore, expansions };
    db->Budget = 0;
    for (const TStreetRow &row : streetLevel)
        found.push_back(db->DescribeStreet(row));
    // Read once the budget is off, as a statement it ended would fail the whole search.
    for (const std::int64_t id : places)
        if (const std::optional<TPlaceRow> place = db->Place(id))
            found.push_back(db->Describe(*place));
    return found;
}

std::vector<TFoundPlace> TMapDatabase::PlacesAt(double lat, double lon) const
{
    std::vector<TFoundPlace> found;
    if (!std::isfinite(lat) || !std::isfinite(lon) || std::abs(lat) > 90 || std::abs(lon) > 180)
        return found;
    const TLease db(*this);
    if (const std::optional<TStreetRow> house = db->AddressNear(lat, lon))
        found.push_back(db->DescribeStreet(*house));
    if (const std::optional<TStreetRow> street = db->StreetNear(lat, lon))
        found.push_back(db->DescribeStreet(*street));
    std::vector<TPlaceRow> near;
    for (const double radius : SearchRadiiKm) {
        near = db->PlacesNear(lat, lon, radius);
        if (!near.empty())
            break;
    }
    if (near.empty())
        return found;

    const TPlaceRow &nearest = near.front();
    std::optional<TPlaceRow> locality;
    if (nearest.DistanceKm <= LocalityKm) {
        if (nearest.District && nearest.City != 0)
            locality = db->Place(nearest.City);
        if (!locality)
            locality = nearest;
    }
    const TPlaceRow &anchor = locality ? *locality : nearest;
    if (locality) {
        found.push_back(db->Describe(*locality));
        const auto district = std::find_if(near.begin(), near.end(), [&](const TPlaceRow &p) {
            return p.District && p.City == locality->Id && p.DistanceKm <= DistrictKm;
        });
        if (district != near.end())
            found.push_back(db->Describe(*district));
    }
    if (std::optional<TFoundPlace> region = db->DescribeRegion(anchor.Region, anchor.Country))
        found.push_back(std::move(*region));
    if (std::optional<TFoundPlace> country = db->DescribeCountry(anchor.Country))
        found.push_back(std::move(*country));
    return found;
}
