#include "service/MapRenderer.h"

#include "service/MapOverlay.h"
#include "service/StreetLayers.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <unordered_map>

using namespace Qt::StringLiterals;

namespace {

const QColor BorderColor(0x9e, 0x7f, 0xa6);
const QColor RiverColor(0x8c, 0xbf, 0xd6);
const QColor PlaceColor(0x40, 0x40, 0x40);
const QColor LabelColor(0x20, 0x20, 0x20);
const QColor HaloColor(0xff, 0xff, 0xff);

// Candidates asked of the data for labels; collisions leave far fewer on the picture.
constexpr int LabelCandidates = 200;
// Shapes are clipped to the picture grown by this much, so that strokes end off-picture.
constexpr double ClipMargin = 8;
// How far unwrapped longitudes of the data may run: a ring that starts near one
// antimeridian and crosses the other lies within a world and a half of zero.
constexpr double UnwrappedReach = 540;

// A world copy: the shift, in degrees, at which the data's longitudes are drawn.
std::vector<double> WorldShifts(const TGeoBox &bounds, double dataWest, double dataEast)
{
    std::vector<double> shifts;
    const int first = static_cast<int>(std::ceil((bounds.West - dataEast) / 360.0));
    const int last = static_cast<int>(std::floor((bounds.East - dataWest) / 360.0));
    for (int copy = first; copy <= last; ++copy)
        shifts.push_back(copy * 360.0);
    return shifts;
}

// The box of the view brought back by a shift, limited to where the data's longitudes lie.
TGeoBox ShiftedBox(const TGeoBox &bounds, double shift, double dataWest, double dataEast)
{
    TGeoBox box = bounds;
    box.West = std::max(bounds.West - shift, dataWest);
    box.East = std::min(bounds.East - shift, dataEast);
    return box;
}

// Sutherland-Hodgman against one edge of the clip rectangle; inside points of the
// rectangle keep their winding number, so even-odd fills survive the clip.
template<typename TInside, typename TCross>
QPolygonF ClipAgainst(const QPolygonF &ring, TInside inside, TCross cross)
{
    if (ring.isEmpty())
        return QPolygonF();
    // Each point gives at most itself and one crossing. They are written in place rather
    // than appended, which checks the room and the sharing for every point.
    QPolygonF clipped(2 * ring.size());
    QPointF *const first = clipped.data();
    QPointF *out = first;
    QPointF previous = ring.last();
    bool previousInside = inside(previous);
    for (const QPointF &point : ring) {
        const bool pointInside = inside(point);
        if (pointInside != previousInside)
            *out++ = cross(previous, point);
        if (pointInside)
            *out++ = point;
        previous = point;
        previousInside = pointInside;
    }
    clipped.resize(out - first);
    return clipped;
}

// Where segment a-b crosses row y.
QPointF AtRow(const QPointF &a, const QPointF &b, double y)
{
    return QPointF(a.x() + (b.x() - a.x()) * (y - a.y()) / (b.y() - a.y()), y);
}

QPolygonF ClipRows(const QPolygonF &ring, double top, double bottom)
{
    const QPolygonF clipped = ClipAgainst(
        ring, [&](const QPointF &p) { return p.y() >= top; },
        [&](const QPointF &a, const QPointF &b) { return AtRow(a, b, top); });
    return ClipAgainst(
        clipped, [&](const QPointF &p) { return p.y() <= bottom; },
        [&](const QPointF &a, const QPointF &b) { return AtRow(a, b, bottom); });
}

QPolygonF ClipRing(const QPolygonF &ring, const QRectF &rect)
{
    const QRectF bounds = ring.boundingRect();
    if (rect.contains(bounds))
        return ring;
    if (!rect.intersects(bounds))
        return QPolygonF();
    const auto atX = [](const QPointF &a, const QPointF &b, double x) {
        return QPointF(x, a.y() + (b.y() - a.y()) * (x - a.x()) / (b.x() - a.x()));
    };
    QPolygonF clipped = ClipAgainst(
        ring, [&](const QPointF &p) { return p.x() >= rect.left(); },
        [&](const QPointF &a, const QPointF &b) { return atX(a, b, rect.left()); });
    clipped = ClipAgainst(
        clipped, [&](const QPointF &p) { return p.x() <= rect.right(); },
        [&](const QPointF &a, const QPointF &b) { return atX(a, b, rect.right()); });
    return ClipRows(clipped, rect.top(), rect.bottom());
}

// Liang-Barsky: the part of segment a-b inside the rectangle, if any.
bool ClipSegment(QPointF &a, QPointF &b, const QRectF &rect)
{
    double t0 = 0;
    double t1 = 1;
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double p[4] = { -dx, dx, -dy, dy };
    const double q[4]
        = { a.x() - rect.left(), rect.right() - a.x(), a.y() - rect.top(), rect.bottom() - a.y() };
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    const QPointF start(a.x() + t0 * dx, a.y() + t0 * dy);
    const QPointF end(a.x() + t1 * dx, a.y() + t1 * dy);
    a = start;
    b = end;
    return true;
}

// Fills even-odd rings band by band. The antialiasing rasterizer slows down many times
// over once an outline outgrows its working memory, as a continent's coastline does at low
// zoom; cut into bands of whole pixel rows it stays small, and cuts along pixel edges
// leave no seams. Bands of 16 rows took the least work (64 took 8 % more at zoom 3).
void FillInBands(
    QPainter &painter, const std::vector<QPolygonF> &rings, const QColor &color, const QSize &size)
{
    constexpr int BandHeight = 16;
    const int bandCount = std::max(1, (size.height() + BandHeight - 1) / BandHeight);
    // The outer bands reach into the clip margin, as the rings do.
    const auto bandTop = [&](int band) { return band == 0 ? -ClipMargin : band * BandHeight; };
    const auto bandBottom = [&](int band) {
        return band == bandCount - 1 ? size.height() + ClipMargin : (band + 1) * BandHeight;
    };
    const auto rows = [](const QPolygonF &ring) {
        const QRectF bounds = ring.boundingRect();
        return std::pair(bounds.top(), bounds.bottom());
    };
    std::vector<QPainterPath> paths(static_cast<std::size_t>(bandCount));
    // A ring is cut in halves of its bands, and the halves again, down to single bands: each
    // point is visited once for each halving instead of once for each band. A part lying
    // within one band goes in whole.
    const auto split = [&](const auto &self, const QPolygonF &ring, int first, int last) -> void {
        const auto [top, bottom] = rows(ring);
        while (first < last && bandBottom(first) < top)
            ++first;
        while (last > first && bandTop(last) > bottom)
            --last;
        if (bottom < bandTop(first) || top > bandBottom(last))
            return;
        if (first == last || (top >= bandTop(first) && bottom <= bandBottom(first))) {
            paths[std::size_t(first)].addPolygon(ring);
            return;
        }
        const int middle = (first + last) / 2;
        const double cut = bandBottom(middle);
        const QPolygonF upper = ClipAgainst(
            ring, [&](const QPointF &p) { return p.y() <= cut; },
            [&](const QPointF &a, const QPointF &b) { return AtRow(a, b, cut); });
        if (upper.size() >= 3)
            self(self, upper, first, middle);
        const QPolygonF lower = ClipAgainst(
            ring, [&](const QPointF &p) { return p.y() >= cut; },
            [&](const QPointF &a, const QPointF &b) { return AtRow(a, b, cut); });
        if (lower.size() >= 3)
            self(self, lower, middle + 1, last);
    };
    for (const QPolygonF &ring : rings)
        split(split, ring, 0, bandCount - 1);
    for (QPainterPath &path : paths)
        path.setFillRule(Qt::OddEvenFill);
    painter.setBrush(color);
    for (const QPainterPath &path : paths)
        if (!path.isEmpty())
            painter.drawPath(path);
}

int LabelRank(std::int64_t population)
{
    if (population >= 1'000'000)
        return 0;
    if (population >= 100'000)
        return 1;
    return 2;
}

QFont LabelFont(int rank)
{
    QFont font(u"DejaVu Sans"_s);
    font.setPixelSize(rank == 0 ? 13 : rank == 1 ? 12 : 11);
    font.setBold(rank == 0);
    return font;
}

// Place names shaped once and kept for the maps after, shared by the threads: shaping is
// most of what measuring and drawing a short name costs, and the same names come back
// map after map. Glyph runs hold the font engine of the thread that shaped them, which
// another thread must not draw with, so a name is kept as its glyphs and their positions
// and drawn with the thread's own font; a name that needs a fallback font is shaped
// each time. The whole is emptied when full: names are few, but come from the data.
class TShapedNames
{
public:
    struct TName
    {
        QSizeF Size; // of the text's bounding box
        bool Laid = false; // the fields below are filled
        bool OneFont = false; // drawn in the label's font alone
        QList<quint32> Glyphs;
        QList<QPointF> Positions; // from the top left of the line
        double LineAscent = 0;
        QList<QGlyphRun> Runs; // when shaped by this call, not kept
    };

    TName Measured(const QString &name, int rank, const QFontMetricsF &metrics)
    {
        {
            const std::lock_guard lock(FMutex);
            const auto found = FNames[std::size_t(rank)].find(name);
            if (found != FNames[std::size_t(rank)].end())
                return found->second;
        }
        TName measured;
        measured.Size = metrics.boundingRect(name).size();
        Keep(name, rank, measured);
        return measured;
    }

    TName Laid(const QString &name, int rank, const QFont &font, const QRawFont &rawFont)
    {
        TName laid;
        {
            const std::lock_guard lock(FMutex);
            const auto found = FNames[std::size_t(rank)].find(name);
            if (found != FNames[std::size_t(rank)].end())
                laid = found->second;
        }
        if (laid.Laid && laid.OneFont)
            return laid;
        QTextLayout layout(name, font);
        layout.beginLayout();
        const QTextLine line = layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        laid.Laid = true;
        laid.LineAscent = line.ascent();
        laid.OneFont = runs.size() == 1 && runs.front().rawFont() == rawFont
            && runs.front().flags() == QGlyphRun::GlyphRunFlags();
        if (laid.OneFont) {
            laid.Glyphs = runs.front().glyphIndexes();
            laid.Positions = runs.front().positions();
        }
        if (laid.Size.isEmpty())
            laid.Size = QFontMetricsF(font).boundingRect(name).size();
        Keep(name, rank, laid);
        laid.Runs = runs;
        return laid;
    }

private:
    static constexpr std::size_t MaxNames = 8192;

    void Keep(const QString &name, int rank, const TName &shaped)
    {
        const std::lock_guard lock(FMutex);
        auto &names = FNames[std::size_t(rank)];
        if (names.size() >= MaxNames)
            names.clear();
        names.insert_or_assign(name, shaped);
    }

    std::mutex FMutex;
    std::array<std::unordered_map<QString, TName>, 3> FNames;
};

TShapedNames &ShapedNames()
{
    static TShapedNames names;
    return names;
}

// The shape's kept ordinates, worked out and kept when it has none. The projection's tan
// and log were a tenth of a map's time, and a latitude's ordinate is the same at every
// zoom.
const TKeptOrdinates::TOrdinates &ShapeOrdinates(const TGeoShape &shape)
{
    if (const TKeptOrdinates::TOrdinates *kept = shape.Ordinates.Get())
        return *kept;
    auto ordinates = std::make_unique<TKeptOrdinates::TOrdinates>(shape.Rings.size());
    for (std::size_t i = 0; i < shape.Rings.size(); ++i) {
        (*ordinates)[i].reserve(shape.Rings[i].size());
        for (const TGeoPoint &point : shape.Rings[i])
            (*ordinates)[i].push_back(MercatorOrdinate(point.Lat));
    }
    return *shape.Ordinates.Keep(std::move(ordinates));
}

// A ring's kept ordinates, or none when they are not the ring's own (its shape changed
// after they were kept).
const double *RingOrdinates(
    const TKeptOrdinates::TOrdinates &ordinates, const TGeoShape &shape, std::size_t ring)
{
    return ordinates.size() == shape.Rings.size()
            && ordinates[ring].size() == shape.Rings[ring].size()
        ? ordinates[ring].data()
        : nullptr;
}

class TPictureBuilder
{
public:
    TPictureBuilder(const TMapData &data, const TMapView &view)
        : FData(data)
        , FProjection(view)
        , FBounds(FProjection.Bounds())
        , FClip(QRectF(0, 0, view.Width, view.Height)
                    .adjusted(-ClipMargin, -ClipMargin, ClipMargin, ClipMargin))
    { }

    // The layer's rings in pixels, clipped to the picture and its margin.
    std::vector<QPolygonF> Polygons(TMapLayer layer) const
    {
        std::vector<QPolygonF> rings;
        for (const double shift : WorldShifts(FBounds, -UnwrappedReach, UnwrappedReach)) {
            const TGeoBox box = ShiftedBox(FBounds, shift, -UnwrappedReach, UnwrappedReach);
            if (box.West > box.East)
                continue;
            FData.ForEachShape(layer, box, FProjection.View().Zoom, [&](const TGeoShape &shape) {
                const TKeptOrdinates::TOrdinates &ordinates = ShapeOrdinates(shape);
                for (std::size_t i = 0; i < shape.Rings.size(); ++i) {
                    QPolygonF clipped = ClipRing(ProjectRing(shape.Rings[i], FProjection, shift,
                                                     true, RingOrdinates(ordinates, shape, i)),
                        FClip);
                    if (clipped.size() >= 3)
                        rings.push_back(std::move(clipped));
                }
            });
        }
        return rings;
    }

    // The layer's lines in pixels, cut where they leave the picture and its margin.
    std::vector<QPolygonF> Lines(TMapLayer layer) const
    {
        std::vector<QPolygonF> lines;
        for (const double shift : WorldShifts(FBounds, -UnwrappedReach, UnwrappedReach)) {
            const TGeoBox box = ShiftedBox(FBounds, shift, -UnwrappedReach, UnwrappedReach);
            if (box.West > box.East)
                continue;
            FData.ForEachShape(layer, box, FProjection.View().Zoom, [&](const TGeoShape &shape) {
                const TKeptOrdinates::TOrdinates &ordinates = ShapeOrdinates(shape);
                for (std::size_t i = 0; i < shape.Rings.size(); ++i)
                    AddClippedLine(lines,
                        ProjectRing(shape.Rings[i], FProjection, shift, false,
                            RingOrdinates(ordinates, shape, i)));
            });
        }
        return lines;
    }

    const TViewProjection &Projection() const noexcept { return FProjection; }

private:
    // Points that repeat the one before are left out, as a path would leave them.
    void AddClippedLine(std::vector<QPolygonF> &lines, const QPolygonF &line) const
    {
        QPolygonF part;
        const auto endPart = [&] {
            if (part.size() >= 2)
                lines.push_back(std::move(part));
            part = QPolygonF();
        };
        for (qsizetype i = 1; i < line.size(); ++i) {
            QPointF a = line[i - 1];
            QPointF b = line[i];
            if (!ClipSegment(a, b, FClip)) {
                endPart();
                continue;
            }
            if (part.isEmpty())
                part.append(a);
            if (b != part.last())
                part.append(b);
            if (b != line[i])
                endPart();
        }
        endPart();
    }

    const TMapData &FData;
    TViewProjection FProjection;
    TGeoBox FBounds;
    QRectF FClip;
};

} // namespace

// A ring in pixels, dropping points that move less than about half a pixel: finer detail
// does not show and only costs the rasterizer time.
QPolygonF ProjectRing(const TGeoRing &ring, const TViewProjection &projection, double shift,
    bool closed, const double *ordinates)
{
    // Written in place, as in ClipAgainst; one more for the end of a line of one point.
    QPolygonF polygon(static_cast<qsizetype>(ring.size()) + 1);
    QPointF *const first = polygon.data();
    QPointF *out = first;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const TGeoPoint &point = ring[i];
        const QPointF pixel = ordinates
            ? projection.ToPixelAtOrdinate(point.Lon + shift, ordinates[i])
            : projection.ToPixel(point.Lon + shift, point.Lat);
        if (!std::isfinite(pixel.x()) || !std::isfinite(pixel.y()))
            continue;
        if (out != first) {
            const QPointF step = pixel - out[-1];
            if (std::abs(step.x()) + std::abs(step.y()) < 0.6)
                continue;
        }
        *out++ = pixel;
    }
    if (!closed && !ring.empty() && out - first == 1)
        *out++ = projection.ToPixel(ring.back().Lon + shift, ring.back().Lat);
    polygon.resize(out - first);
    return polygon;
}

std::vector<TPlacedLabel> PlaceLabels(
    const TMapData &data, const TViewProjection &projection, std::vector<QRectF> &taken)
{
    struct TCandidate
    {
        TMapLabel Label;
        double Shift;
    };
    const std::array<QFontMetricsF, 3> metrics { QFontMetricsF(LabelFont(0)),
        QFontMetricsF(LabelFont(1)), QFontMetricsF(LabelFont(2)) };
    const TGeoBox bounds = projection.Bounds();
    std::vector<TCandidate> candidates;
    for (const double shift : WorldShifts(bounds, -180, 180)) {
        const TGeoBox box = ShiftedBox(bounds, shift, -180, 180);
        if (box.West > box.East)
            continue;
        for (TMapLabel &label : data.Labels(box, LabelCandidates))
            candidates.push_back({ std::move(label), shift });
    }
    std::stable_sort(
        candidates.begin(), candidates.end(), [](const TCandidate &a, const TCandidate &b) {
            return a.Label.Population > b.Label.Population;
        });

    const auto meetsNone = [](const std::vector<QRectF> &boxes, const QRectF &box) {
        return std::none_of(
            boxes.begin(), boxes.end(), [&](const QRectF &other) { return other.intersects(box); });
    };
    // A dot may lie under a marker (the marked place is often a labelled one) but not
    // under another name.
    std::vector<QRectF> names;
    std::vector<TPlacedLabel> placed;
    const QRectF picture(0, 0, projection.View().Width, projection.View().Height);
    for (const TCandidate &candidate : candidates) {
        if (candidate.Label.Name.isEmpty())
            continue;
        const QPointF dot
            = projection.ToPixel(candidate.Label.Lon + candidate.Shift, candidate.Label.Lat);
        const QRectF dotBox(dot - QPointF(3, 3), QSizeF(6, 6));
        if (!picture.contains(dot) || !meetsNone(names, dotBox))
            continue;
        const int rank = LabelRank(candidate.Label.Population);
        const QSizeF textSize
            = ShapedNames()
                  .Measured(candidate.Label.Name, rank, metrics[std::size_t(rank)])
                  .Size.grownBy(QMarginsF(3, 1, 3, 1));
        const double gap = 4;
        const QRectF options[] = {
            QRectF(QPointF(dot.x() + gap, dot.y() - textSize.height() / 2), textSize),
            QRectF(QPointF(dot.x() - gap - textSize.width(), dot.y() - textSize.height() / 2),
                textSize),
            QRectF(QPointF(dot.x() - textSize.width() / 2, dot.y() - gap - textSize.height()),
                textSize),
            QRectF(QPointF(dot.x() - textSize.width() / 2, dot.y() + gap), textSize),
        };
        for (const QRectF &option : options) {
            if (!picture.contains(option) || !meetsNone(taken, option))
                continue;
            taken.push_back(option);
            taken.push_back(dotBox);
            names.push_back(option);
            placed.push_back({ dot, option, candidate.Label.Name, rank });
            break;
        }
    }
    return placed;
}

QString MapCredit(bool streets)
{
    return streets ? u"© GeoNames, Natural Earth, © OpenStreetMap contributors"_s
                   : u"© GeoNames, Natural Earth"_s;
}

TMapRenderer::TMapRenderer(const TMapData &data)
    : FData(data)
{ }

QImage TMapRenderer::Render(const TMapView &view, const std::vector<TMarker> &markers) const
{
    QImage image(view.Width, view.Height, QImage::Format_RGB32);
    image.fill(WaterColor);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const TPictureBuilder builder(FData, view);

    // Where street data is, its own water replaces the small-scale lakes and rivers.
    const TStreetLayers streets(FData, builder.Projection());

    painter.setPen(Qt::NoPen);
    FillInBands(painter, builder.Polygons(TMapLayer::Land), LandColor, image.size());
    if (!streets.Present())
        FillInBands(painter, builder.Polygons(TMapLayer::Lakes), WaterColor, image.size());
    painter.setBrush(Qt::NoBrush);

    // Thin solid lines take the raster engine's fast path; dashes and wide pens would
    // go through the stroker, which costs more than the rest of the picture.
    if (!streets.Present()) {
        painter.setPen(QPen(RiverColor, 1.0));
        for (const QPolygonF &line : builder.Lines(TMapLayer::Rivers))
            painter.drawPolyline(line);
    }
    streets.DrawShapes(painter);
    painter.setPen(QPen(BorderColor, 1.0));
    for (const QPolygonF &line : builder.Lines(TMapLayer::Borders))
        painter.drawPolyline(line);

    // Labels keep clear of the credit and of the markers drawn over them.
    const TMapOverlay overlay(builder.Projection(), markers, MapCredit(streets.Present()));
    std::vector<QRectF> taken = overlay.Boxes();

    const auto labels = PlaceLabels(FData, builder.Projection(), taken);
    painter.setPen(Qt::NoPen);
    painter.setBrush(PlaceColor);
    for (const auto &label : labels) {
        const double radius = label.Rank == 0 ? 3.5 : label.Rank == 1 ? 3 : 2.2;
        painter.drawEllipse(label.Dot, radius, radius);
    }
    // The halo is the text drawn around itself: glyphs come from the glyph cache, which
    // is many times cheaper than stroking their outlines. Each name is shaped once for
    // its five draws, and kept for the next maps.
    const std::array<QFont, 3> fonts { LabelFont(0), LabelFont(1), LabelFont(2) };
    const std::array<QRawFont, 3> rawFonts { QRawFont::fromFont(fonts[0]),
        QRawFont::fromFont(fonts[1]), QRawFont::fromFont(fonts[2]) };
    const std::array<double, 3> ascents { QFontMetricsF(fonts[0]).ascent(),
        QFontMetricsF(fonts[1]).ascent(), QFontMetricsF(fonts[2]).ascent() };
    for (const auto &label : labels) {
        const auto rank = std::size_t(label.Rank);
        const TShapedNames::TName shaped
            = ShapedNames().Laid(label.Name, label.Rank, fonts[rank], rawFonts[rank]);
        QList<QGlyphRun> runs = shaped.Runs;
        if (runs.isEmpty() && shaped.OneFont) {
            QGlyphRun run;
            run.setRawFont(rawFonts[rank]);
            run.setGlyphIndexes(shaped.Glyphs);
            run.setPositions(shaped.Positions);
            runs.append(run);
        }
        // The baseline at the font's ascent below the box's top; the runs' positions are
        // from the top of the line, whose ascent a fallback font may make larger.
        const QPointF topLeft(
            label.TextBox.left() + 3, label.TextBox.top() + 1 + ascents[rank] - shaped.LineAscent);
        painter.setPen(HaloColor);
        for (const QPointF offset :
            { QPointF(-1, -1), QPointF(1, -1), QPointF(-1, 1), QPointF(1, 1) })
            for (const QGlyphRun &run : runs)
                painter.drawGlyphRun(topLeft + offset, run);
        painter.setPen(LabelColor);
        for (const QGlyphRun &run : runs)
            painter.drawGlyphRun(topLeft, run);
    }

    streets.DrawLabels(painter, taken);

    overlay.Draw(painter);
    painter.end();
    return image;
}
