/*
 * Decodes a topology once, in the constructor, and assembles geometry from it on request. Arcs are
 * turned into plain coordinates first, then each object is stored as nested lists of arc indices,
 * checked against the arc count. Polygons joins the indexed arcs into rings, while SharedArcs
 * counts which geometries use each arc. Both rely on the constructor's checks and index the arcs
 * without testing again.
 */
#include "tools/mapdata/TopoJson.h"

#include "common/RavelinError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <set>

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void Fail(const QString &what)
{
    throw ERavelinError(u"not a usable TopoJSON topology: "_s + what);
}

// Indices keep their sign, since it carries the direction: a negative one means arc ~index run
// backwards, so -1 is arc 0 reversed and -3 is arc 2 reversed.
std::vector<int> ReadRingArcs(const QJsonValue &value, int arcCount)
{
    if (!value.isArray())
        Fail(u"a ring is not a list of arcs"_s);
    std::vector<int> ring;
    for (const QJsonValue &index : value.toArray()) {
        if (!index.isDouble())
            Fail(u"an arc index is not a number"_s);
        const int arc = index.toInt();
        // The complement, unlike negation, cannot overflow, even for the smallest int. This check
        // is what lets Ring and SharedArcs use the index directly.
        if ((arc >= 0 ? arc : ~arc) >= arcCount)
            Fail(u"an arc index is out of range"_s);
        ring.push_back(arc);
    }
    return ring;
}

std::vector<std::vector<int>> ReadPolygonArcs(const QJsonValue &value, int arcCount)
{
    if (!value.isArray())
        Fail(u"a polygon is not a list of rings"_s);
    std::vector<std::vector<int>> polygon;
    for (const QJsonValue &ring : value.toArray())
        polygon.push_back(ReadRingArcs(ring, arcCount));
    return polygon;
}

} // namespace

TTopology::TTopology(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (document.isNull())
        Fail(error.errorString());
    const QJsonObject topology = document.object();
    if (topology.value(u"type"_s).toString() != u"Topology"_s)
        Fail(u"its type is not Topology"_s);

    // The identity transform, so that positions of a topology without one pass through the same
    // formula unchanged.
    double scale[2] = { 1, 1 };
    double translate[2] = { 0, 0 };
    const bool quantised = topology.contains(u"transform"_s);
    if (quantised) {
        const QJsonObject transform = topology.value(u"transform"_s).toObject();
        const QJsonArray s = transform.value(u"scale"_s).toArray();
        const QJsonArray t = transform.value(u"translate"_s).toArray();
        if (s.size() != 2 || t.size() != 2)
            Fail(u"its transform is incomplete"_s);
        for (int i = 0; i < 2; ++i) {
            scale[i] = s[i].toDouble();
            translate[i] = t[i].toDouble();
        }
    }

    for (const QJsonValue &arcValue : topology.value(u"arcs"_s).toArray()) {
        TGeoRing arc;
        // The running sums start again at zero for each arc, so the first step of a quantised arc
        // is its absolute grid position. With scale 0.5 and translate 10, the x steps 4 and 2 add
        // up to 4 and 6 and give longitudes 12 and 13.
        double x = 0;
        double y = 0;
        for (const QJsonValue &positionValue : arcValue.toArray()) {
            const QJsonArray position = positionValue.toArray();
            if (position.size() < 2 || !position[0].isDouble() || !position[1].isDouble())
                Fail(u"an arc position is not a pair of numbers"_s);
            // Quantised arcs hold the step from the previous position.
            x = quantised ? x + position[0].toDouble() : position[0].toDouble();
            y = quantised ? y + position[1].toDouble() : position[1].toDouble();
            arc.push_back(
                { .Lon = x * scale[0] + translate[0], .Lat = y * scale[1] + translate[1] });
        }
        // Ring skips the first position of an arc it appends, so an arc must have one to skip and
        // another to add.
        if (arc.size() < 2)
            Fail(u"an arc has fewer than two positions"_s);
        FArcs.push_back(std::move(arc));
    }

    // Arcs have to be complete before objects are read, as the count bounds their indices. With no
    // arcs at all, any index fails.
    const int arcCount = int(FArcs.size());
    const QJsonObject objects = topology.value(u"objects"_s).toObject();
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        std::vector<TGeometryArcs> geometries;
        const QJsonObject object = it.value().toObject();
        // A bare geometry is treated as a collection of one, so the loop below handles both forms.
        const QJsonArray members = object.value(u"type"_s).toString() == u"GeometryCollection"_s
            ? object.value(u"geometries"_s).toArray()
            : QJsonArray { object };
        for (const QJsonValue &memberValue : members) {
            const QJsonObject member = memberValue.toObject();
            const QString type = member.value(u"type"_s).toString();
            // Stays empty for a type without area but is still stored, so a geometry's position in
            // the list matches the source.
            TGeometryArcs geometry;
            if (type == u"Polygon"_s) {
                geometry.push_back(ReadPolygonArcs(member.value(u"arcs"_s), arcCount));
            } else if (type == u"MultiPolygon"_s) {
                for (const QJsonValue &polygon : member.value(u"arcs"_s).toArray())
                    geometry.push_back(ReadPolygonArcs(polygon, arcCount));
            }
            // Other types (points, lines, empty geometries) carry no area.
            geometries.push_back(std::move(geometry));
        }
        FObjects.insert(it.key(), std::move(geometries));
    }
}

// An unknown name throws instead of giving an empty list. The reference points into FObjects and
// must not outlive the topology.
const std::vector<TTopology::TGeometryArcs> &TTopology::Object(const QString &name) const
{
    const auto it = FObjects.constFind(name);
    if (it == FObjects.constEnd())
        Fail(u"it has no object \""_s + name + u'"');
    return it.value();
}

// Joins arcs end to end, dropping the repeated junction. If arc 0 is A B C and arc 1 is D C, the
// indices 0 and -2 give A B C D. A closing point equal to the first one is kept.
TGeoRing TTopology::Ring(const TRingArcs &arcs) const
{
    TGeoRing ring;
    for (const int index : arcs) {
        const TGeoRing &arc = FArcs[index >= 0 ? index : ~index];
        const std::size_t start = ring.empty() ? 0 : 1; // an arc begins where the last one ended
        if (index >= 0)
            ring.insert(ring.end(), arc.begin() + start, arc.end());
        else
            ring.insert(ring.end(), arc.rbegin() + start, arc.rend());
    }
    return ring;
}

std::vector<TGeoShape> TTopology::Polygons(const QString &object) const
{
    std::vector<TGeoShape> shapes;
    for (const TGeometryArcs &geometry : Object(object)) {
        for (const TPolygonArcs &polygon : geometry) {
            TGeoShape shape;
            for (const TRingArcs &ring : polygon)
                shape.Rings.push_back(Ring(ring));
            shapes.push_back(std::move(shape));
        }
    }
    return shapes;
}

std::vector<TGeoRing> TTopology::SharedArcs(const QString &object) const
{
    // For each arc, the positions of the geometries that use it. Being a set, it counts a geometry
    // once even if several of its rings or polygons run along the arc, so borders inside one
    // geometry do not qualify.
    std::vector<std::set<std::size_t>> users(FArcs.size());
    const std::vector<TGeometryArcs> &geometries = Object(object);
    for (std::size_t g = 0; g < geometries.size(); ++g)
        for (const TPolygonArcs &polygon : geometries[g])
            for (const TRingArcs &ring : polygon)
                for (const int index : ring)
                    users[index >= 0 ? index : ~index].insert(g);
    std::vector<TGeoRing> shared;
    // An arc used by geometries 0 and 3 has two entries and is kept; a coastline used by one
    // geometry is not. The arc comes out in its stored direction, whichever way the rings run it.
    for (std::size_t i = 0; i < FArcs.size(); ++i)
        if (users[i].size() >= 2)
            shared.push_back(FArcs[i]);
    return shared;
}
