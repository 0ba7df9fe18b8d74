#include "service/StreetLayers.h"

#include "service/MapRenderer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QPainterPath>
#include <QPolygonF>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

using namespace Qt::StringLiterals;

namespace {

// Address points read for one picture at most; a zoom-17 view of a city centre holds
// a few hundred.
constexpr int HouseNumberLimit = 3000;
// A name is repeated along its street no nearer than this to its last placing.
constexpr double NameRepeatPixels = 220;
// Letters of a name may turn by this much from one to the next, in degrees.
constexpr double MaxLetterTurn = 28;

struct TRoadStyle
{
    QColor Fill;
    QColor Casing;
    double WidthAt16; // of the fill
};

// Colours of the established OpenStreetMap style, widths grown with the zoom.
TRoadStyle RoadStyle(TStreetKind kind)
{
    switch (kind) {
    case TStreetKind::Motorway:
        return { QColor(0xe8, 0x92, 0xa2), QColor(0xdc, 0x2a, 0x67), 11 };
    case TStreetKind::Trunk:
        return { QColor(0xf9, 0xb2, 0x9c), QColor(0xc8, 0x4e, 0x2f), 11 };
    case TStreetKind::Primary:
        return { QColor(0xfc, 0xd6, 0xa4), QColor(0xa0, 0x6b, 0x00), 10 };
    case TStreetKind::Secondary:
        return { QColor(0xf7, 0xfa, 0xbf), QColor(0x70, 0x7d, 0x05), 9 };
    case TStreetKind::Tertiary:
        return { QColor(0xff, 0xff, 0xff), QColor(0x8f, 0x8f, 0x8f), 8 };
    case TStreetKind::Street:
        return { QColor(0xff, 0xff, 0xff), QColor(0xb0, 0xb0, 0xb0), 6.5 };
    case TStreetKind::Service:
        return { QColor(0xff, 0xff, 0xff), QColor(0xbb, 0xbb, 0xbb), 3.5 };
    default:
        return { QColor(0xfa, 0x80, 0x72), QColor(), 1.3 };
    }
}

QColor AreaColor(TStreetKind kind)
{
    switch (kind) {
    case TStreetKind::Water:
        return WaterColor;
    case TStreetKind::Park:
        return QColor(0xc8, 0xfa, 0xcc);
    case TStreetKind::Forest:
        return QColor(0xad, 0xd1, 0x9e);
    case TStreetKind::Grass:
        return QColor(0xcd, 0xeb, 0xb0);
    case TStreetKind::Residential:
        return QColor(0xe0, 0xdf, 0xdf);
    case TStreetKind::Industrial:
        return QColor(0xeb, 0xdb, 0xe8);
    case TStreetKind::Cemetery:
        return QColor(0xaa, 0xcb, 0xaf);
    case TStreetKind::Farmland:
        return QColor(0xee, 0xf0, 0xd5);
    default:
        return QColor(0xd9, 0xd0, 0xc9);
    }
}

// Land use under parks and woods, water over them, buildings on top.
constexpr std::array AreaOrder { TStreetKind::Residential, TStreetKind::Industrial,
    TStreetKind::Farmland, TStreetKind::Grass, TStreetKind::Cemetery, TStreetKind::Park,
    TStreetKind::Forest, TStreetKind::Water };
// Least important first, so that the main roads cross over the side streets.
constexpr std::array RoadOrder { TStreetKind::Path, TStreetKind::Service, TStreetKind::Street,
    TStreetKind::Tertiary, TStreetKind::Secondary, TStreetKind::Primary, TStreetKind::Trunk,
    TStreetKind::Motorway };

// Shapes drawn in paths of a bounded size: the antialiasing rasterizer and the stroker
// slow down many times over once one outline outgrows their working memory, as a
// city's buildings or streets in one path do.
class TPathChunks
{
public:
    static constexpr int ChunkPolygons = 48;

    void Add(const QPolygonF &polygon, bool startsShape = true)
    {
        if (FPaths.empty() || (startsShape && FCount >= ChunkPolygons)) {
            FPaths.emplace_back();
            FPaths.back().setFillRule(Qt::OddEvenFill);
            FCount = 0;
        }
        FPaths.back().addPolygon(polygon);
        ++FCount;
    }

    bool Empty() const { return FPaths.empty(); }

    void Draw(QPainter &painter) const
    {
        for (const QPainterPath &path : FPaths)
            painter.drawPath(path);
    }

private:
    std::vector<QPainterPath> FPaths;
    int FCount = 0;
};

// Roads drawn segment by segment: with square caps and no joins the raster engine fills
// each segment as it goes, without the stroker's outline of the whole line, and the caps
// close the wedge a bend leaves between two segments.
class TSegments
{
public:
    void Add(const QPolygonF &run)
    {
        for (qsizetype i = 1; i < run.size(); ++i)
            FLines.emplace_back(run[i - 1], run[i]);
    }

    bool Empty() const { return FLines.empty(); }

    void Draw(QPainter &painter) const { painter.drawLines(FLines.data(), int(FLines.size())); }

private:
    std::vector<QLineF> FLines;
};

// The runs of a line whose segments meet the rectangle: the parts far off the picture
// would cost the stroker as much as the parts on it.
std::vector<QPolygonF> LineRuns(const QPolygonF &line, const QRectF &rect)
{
    std::vector<QPolygonF> runs;
    QPolygonF run;
    for (qsizetype i = 1; i < line.size(); ++i) {
        const QRectF segment = QRectF(line[i - 1], line[i]).normalized();
        if (rect.intersects(segment.adjusted(-0.5, -0.5, 0.5, 0.5))) {
            if (run.isEmpty())
                run.append(line[i - 1]);
            run.append(line[i]);
        } else if (!run.isEmpty()) {
            runs.push_back(std::move(run));
            run = QPolygonF();
        }
    }
    if (!run.isEmpty())
        runs.push_back(std::move(run));
    return runs;
}

double ZoomScale(int zoom)
{
    return std::pow(2.0, (zoom - 16) * 0.75);
}

double CasingWidth(TStreetKind kind, int zoom)
{
    const double fill = RoadWidth(kind, zoom);
    return fill + 2 * std::max(0.6, fill * 0.12);
}

// Flat caps and bevelled joins: round ones cost the stroker a third of the picture, and
// at these widths the difference hardly shows.
QPen LinePen(const QColor &color, double width)
{
    return QPen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin);
}

QPen RoadPen(const QColor &color, double width)
{
    return QPen(color, width, Qt::SolidLine, Qt::SquareCap);
}

QFont NameFont(int zoom)
{
    QFont font(u"DejaVu Sans"_s);
    font.setPixelSize(zoom >= 17 ? 12 : 11);
    return font;
}

QFont NumberFont()
{
    QFont font(u"DejaVu Sans"_s);
    font.setPixelSize(9);
    return font;
}

bool MeetsAny(const std::vector<QRectF> &boxes, const QRectF &box)
{
    return std::any_of(
        boxes.begin(), boxes.end(), [&](const QRectF &other) { return other.intersects(box); });
}

// A text shaped once for a picture, ready to be drawn at any angle: shaping is most of
// what drawing a short text costs.
struct TShapedText
{
    QList<QGlyphRun> Glyphs; // from the top left of the text's line
    double Ascent = 0;
    double Advance = 0;
};

class TShapedTexts
{
public:
    explicit TShapedTexts(const QFont &font)
        : FFont(font)
    { }

    const QFont &Font() const noexcept { return FFont; }

    const TShapedText &Get(const QString &text)
    {
        const auto found = FTexts.find(text);
        if (found != FTexts.end())
            return found->second;
        QTextLayout layout(text, FFont);
        layout.beginLayout();
        const QTextLine line = layout.createLine();
        layout.endLayout();
        TShapedText shaped { layout.glyphRuns(), line.ascent(), line.horizontalAdvance() };
        return FTexts.emplace(text, std::move(shaped)).first->second;
    }

private:
    QFont FFont;
    std::unordered_map<QString, TShapedText> FTexts;
};

// The white halo of a text (the text drawn around itself) is drawn once per text, font
// size and angle into a picture of its own and kept for the pictures after: copying it
// costs a fraction of drawing the text four times over, at an angle most of all, where
// every glyph is rasterized again. Angles go in steps of a few degrees and positions to
// whole pixels, which a halo does not show.
class THaloSprites
{
public:
    // Draws the halo of the text whose origin lies at `offset` from `anchor` in a frame
    // turned by `angle` degrees (clockwise) about the anchor. The painter's transform is
    // to be the identity.
    void Draw(QPainter &painter, const QString &text, const QFont &font, QPointF anchor,
        double angle, QPointF offset)
    {
        const int turns = int(std::lround(360 / AngleStep));
        const int step = ((int(std::lround(angle / AngleStep)) % turns) + turns) % turns;
        const QString key = text + QChar(0) + QString::number(font.pixelSize()) + QChar(0)
            + QString::number(step) + QChar(0) + QString::number(offset.x()) + QChar(0)
            + QString::number(offset.y());
        std::shared_ptr<const TSprite> sprite;
        {
            const std::lock_guard lock(FMutex);
            const auto found = FSprites.constFind(key);
            if (found != FSprites.constEnd())
                sprite = *found;
        }
        if (!sprite) {
            sprite = Make(text, font, step * AngleStep, offset);
            const qsizetype bytes = sprite->Image.sizeInBytes();
            const std::lock_guard lock(FMutex);
            // A text from the data may be of any size: one no label has is not kept, and
            // the whole is emptied when full.
            if (bytes <= ByteLimit / 64 && !FSprites.contains(key)) {
                if (FBytes + bytes > ByteLimit) {
                    FSprites.clear();
                    FBytes = 0;
                }
                FSprites.insert(key, sprite);
                FBytes += bytes;
            }
        }
        const QPointF at = anchor + sprite->TopLeft;
        painter.drawImage(
            QPoint(int(std::lround(at.x())), int(std::lround(at.y()))), sprite->Image);
    }

private:
    struct TSprite
    {
        QImage Image;
        QPointF TopLeft; // from the anchor
    };

    static constexpr double AngleStep = 3;
    // The letters of a few cities' names at every angle, and their house numbers: a
    // letter's halo takes about 1.5 KiB.
    static constexpr qsizetype ByteLimit = 16 * 1024 * 1024;
    static constexpr int Pad = 2;

    static std::shared_ptr<const TSprite> Make(
        const QString &text, const QFont &font, double angle, QPointF offset)
    {
        const QFontMetricsF metrics(font);
        const QRectF ink = metrics.boundingRect(text);
        const QRectF box = QRectF(QPointF(std::min(0.0, ink.left()), -metrics.ascent()),
            QPointF(std::max(metrics.horizontalAdvance(text), ink.right()), metrics.descent()))
                               .translated(offset)
                               .adjusted(-Pad, -Pad, Pad, Pad);
        QTransform turn;
        turn.rotate(angle);
        const QRectF turned = turn.mapRect(box);
        auto sprite = std::make_shared<TSprite>();
        sprite->TopLeft = QPointF(std::floor(turned.left()), std::floor(turned.top()));
        sprite->Image = QImage(int(std::ceil(turned.right()) - sprite->TopLeft.x()),
            int(std::ceil(turned.bottom()) - sprite->TopLeft.y()),
            QImage::Format_ARGB32_Premultiplied);
        sprite->Image.fill(Qt::transparent);
        QPainter painter(&sprite->Image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(font);
        painter.translate(-sprite->TopLeft);
        painter.rotate(angle);
        painter.setPen(QColor(255, 255, 255, 220));
        for (const QPointF shift :
            { QPointF(-1, -1), QPointF(1, -1), QPointF(-1, 1), QPointF(1, 1) })
            painter.drawText(offset + shift, text);
        return sprite;
    }

    std::mutex FMutex;
    QHash<QString, std::shared_ptr<const TSprite>> FSprites;
    qsizetype FBytes = 0;
};

THaloSprites &HaloSprites()
{
    static THaloSprites sprites;
    return sprites;
}

// A text with its halo, its origin at `offset` from `anchor` in a frame turned by `angle`.
void DrawHaloText(QPainter &painter, TShapedTexts &texts, const QString &text, const QColor &color,
    QPointF anchor, double angle, QPointF offset)
{
    const TShapedText &shaped = texts.Get(text);
    painter.resetTransform();
    HaloSprites().Draw(painter, text, texts.Font(), anchor, angle, offset);
    painter.translate(anchor);
    painter.rotate(angle);
    painter.setPen(color);
    for (const QGlyphRun &run : shaped.Glyphs)
        painter.drawGlyphRun(offset - QPointF(0, shaped.Ascent), run);
}

// The letters of a text: its grapheme clusters, so that a letter with its accents or
// a character beyond 16 bits stays whole.
std::vector<QString> Letters(const QString &text)
{
    std::vector<QString> letters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() > 0) {
        letters.push_back(text.mid(start, finder.position() - start));
        start = finder.position();
    }
    return letters;
}

// One letter of a name laid along a line.
struct TLetter
{
    const QString *Text = nullptr;
    double Advance = 0;
    QPointF Centre;
    double Angle = 0; // degrees, clockwise on the picture
};

// The letters of a name with their advances.
using TLetterTexts = std::vector<std::pair<QString, double>>;

double Advance(const TLetterTexts &text)
{
    double width = 0;
    for (const auto &letter : text)
        width += letter.second;
    return width;
}

// A polyline in pixels with the distance along it to each point.
class TPixelLine
{
public:
    explicit TPixelLine(QPolygonF points)
        : FPoints(std::move(points))
    {
        FAt.reserve(std::size_t(FPoints.size()));
        double at = 0;
        for (qsizetype i = 0; i < FPoints.size(); ++i) {
            if (i > 0)
                at += std::hypot(
                    FPoints[i].x() - FPoints[i - 1].x(), FPoints[i].y() - FPoints[i - 1].y());
            FAt.push_back(at);
        }
    }

    double Length() const { return FAt.empty() ? 0 : FAt.back(); }

    // The point at a distance along the line and the direction of its segment there.
    std::pair<QPointF, double> At(double distance) const
    {
        const auto next = std::upper_bound(FAt.begin(), FAt.end(), distance);
        const std::size_t i = std::clamp<std::size_t>(
            std::size_t(next - FAt.begin()), 1, std::size_t(FPoints.size()) - 1);
        const QPointF a = FPoints[qsizetype(i - 1)];
        const QPointF b = FPoints[qsizetype(i)];
        const double span = FAt[i] - FAt[i - 1];
        const double t = span > 0 ? std::clamp((distance - FAt[i - 1]) / span, 0.0, 1.0) : 0;
        return { a + (b - a) * t, std::atan2(b.y() - a.y(), b.x() - a.x()) * 180 / M_PI };
    }

    TPixelLine Reversed() const
    {
        QPolygonF points(FPoints.rbegin(), FPoints.rend());
        return TPixelLine(points);
    }

private:
    QPolygonF FPoints;
    std::vector<double> FAt;
};

double Turn(double from, double to)
{
    double turn = std::fmod(to - from + 540.0, 360.0) - 180.0;
    return std::abs(turn);
}

// The letters of the text centred at `middle` along the line, upright; none when the
// line bends too sharply there or is too short.
std::vector<TLetter> LayAlong(const TPixelLine &line, double middle, const TLetterTexts &text)
{
    const double width = Advance(text);
    const double start = middle - width / 2;
    if (start < 2 || start + width > line.Length() - 2)
        return {};
    // Text that would read upside down goes the other way along the line.
    const QPointF first = line.At(start).first;
    const QPointF last = line.At(start + width).first;
    if (last.x() < first.x())
        return LayAlong(line.Reversed(), line.Length() - middle, text);
    std::vector<TLetter> letters;
    double advance = 0;
    for (const auto &[letter, letterWidth] : text) {
        const auto [centre, angle] = line.At(start + advance + letterWidth / 2);
        if (!letters.empty() && Turn(letters.back().Angle, angle) > MaxLetterTurn)
            return {};
        letters.push_back({ &letter, letterWidth, centre, angle });
        advance += letterWidth;
    }
    return letters;
}

// Joins the lines of one street that meet end to end, so that a name finds room along
// a street cut into many short ways.
std::vector<QPolygonF> JoinLines(std::vector<QPolygonF> lines)
{
    const auto same = [](QPointF a, QPointF b) {
        return std::abs(a.x() - b.x()) + std::abs(a.y() - b.y()) < 0.5;
    };
    bool joined = true;
    while (joined) {
        joined = false;
        for (std::size_t i = 0; i < lines.size() && !joined; ++i) {
            for (std::size_t j = 0; j < lines.size() && !joined; ++j) {
                if (i == j || lines[i].isEmpty() || lines[j].isEmpty())
                    continue;
                QPolygonF &a = lines[i];
                QPolygonF b = lines[j];
                if (same(a.last(), b.first())) {
                } else if (same(a.last(), b.last())) {
                    std::reverse(b.begin(), b.end());
                } else if (same(a.first(), b.last())) {
                    std::swap(a, b);
                } else if (same(a.first(), b.first())) {
                    std::reverse(a.begin(), a.end());
                } else {
                    continue;
                }
                a += b.mid(1);
                lines.erase(lines.begin() + std::ptrdiff_t(j));
                joined = true;
            }
        }
    }
    return lines;
}

} // namespace

double RoadWidth(TStreetKind kind, int zoom)
{
    const double width = RoadStyle(kind).WidthAt16 * ZoomScale(zoom);
    return std::max(kind == TStreetKind::Path ? 0.8 : 0.7,
        kind == TStreetKind::Path ? std::min(width, 2.0) : width);
}

TStreetLayers::TStreetLayers(const TMapData &data, const TViewProjection &projection)
    : FData(data)
    , FProjection(projection)
{
    if (projection.View().Zoom >= StreetMinZoom)
        FFeatures = data.StreetFeatures(projection.Bounds(), projection.View().Zoom);
}

void TStreetLayers::DrawShapes(QPainter &painter) const
{
    if (FFeatures.empty())
        return;
    const int zoom = FProjection.View().Zoom;
    const auto project = [&](const TGeoRing &ring, bool closed) {
        return ProjectRing(ring, FProjection, 0, closed);
    };

    painter.setPen(Qt::NoPen);
    // Holes stay in the path of their outer ring, so that even-odd filling keeps them.
    const auto addArea = [&](TPathChunks &chunks, const TStreetFeature &feature) {
        bool first = true;
        for (const TGeoRing &ring : feature.Shape.Rings) {
            chunks.Add(project(ring, true), first);
            first = false;
        }
    };
    for (const TStreetKind kind : AreaOrder) {
        TPathChunks chunks;
        for (const TStreetFeature &feature : FFeatures)
            if (feature.Kind == kind)
                addArea(chunks, feature);
        if (!chunks.Empty()) {
            painter.setBrush(AreaColor(kind));
            chunks.Draw(painter);
        }
    }
    painter.setBrush(Qt::NoBrush);

    const std::pair<TStreetKind, double> waterways[] = {
        { TStreetKind::Stream, 1.2 },
        { TStreetKind::Canal, 4 },
        { TStreetKind::River, 5 },
    };
    for (const auto &[kind, widthAt16] : waterways) {
        TPathChunks chunks;
        for (const TStreetFeature &feature : FFeatures)
            if (feature.Kind == kind && !feature.Tunnel)
                chunks.Add(project(feature.Shape.Rings.front(), false));
        painter.setPen(LinePen(WaterColor, std::max(1.0, widthAt16 * ZoomScale(zoom))));
        chunks.Draw(painter);
    }

    TPathChunks buildings;
    for (const TStreetFeature &feature : FFeatures)
        if (feature.Kind == TStreetKind::Building)
            addArea(buildings, feature);
    if (!buildings.Empty()) {
        painter.setBrush(AreaColor(TStreetKind::Building));
        // The antialiased outline from zoom 15 covers the fill's edge, so that the fill
        // needs no antialiasing of its own: no pixel changes by more than a few levels.
        const bool outlined = zoom >= 15;
        painter.setPen(Qt::NoPen);
        painter.setRenderHint(QPainter::Antialiasing, !outlined);
        buildings.Draw(painter);
        painter.setRenderHint(QPainter::Antialiasing);
        if (outlined) {
            // A cosmetic pen takes the rasterizer's fast path; a thinner one goes through
            // the stroker.
            painter.setPen(QPen(QColor(0xc4, 0xb6, 0xab), 0));
            painter.setBrush(Qt::NoBrush);
            buildings.Draw(painter);
        }
        painter.setBrush(Qt::NoBrush);
    }

    for (int pass = 0; pass < 3; ++pass)
        DrawRoads(painter, pass);
}

// Pass 0 the tunnels, 1 the roads on the ground, 2 the bridges; railways go with each.
void TStreetLayers::DrawRoads(QPainter &painter, int pass) const
{
    const int zoom = FProjection.View().Zoom;
    const auto inPass = [pass](const TStreetFeature &feature) {
        return (feature.Tunnel ? 0 : feature.Bridge ? 2 : 1) == pass;
    };
    std::map<TStreetKind, TSegments> paths;
    TSegments rails;
    const double margin = CasingWidth(TStreetKind::Motorway, zoom) + 2;
    const QRectF visible = QRectF(0, 0, FProjection.View().Width, FProjection.View().Height)
                               .adjusted(-margin, -margin, margin, margin);
    for (const TStreetFeature &feature : FFeatures) {
        if (!inPass(feature) || !(IsRoad(feature.Kind) || feature.Kind == TStreetKind::Railway))
            continue;
        const QPolygonF line = ProjectRing(feature.Shape.Rings.front(), FProjection, 0, false);
        for (const QPolygonF &run : LineRuns(line, visible)) {
            if (IsRoad(feature.Kind))
                paths[feature.Kind].Add(run);
            else
                rails.Add(run);
        }
    }
    const bool cased = zoom >= 13;
    if (cased) {
        for (const TStreetKind kind : RoadOrder) {
            const auto it = paths.find(kind);
            if (it == paths.end() || kind == TStreetKind::Path)
                continue;
            QColor casing = pass == 2 ? QColor(0x50, 0x50, 0x50) : RoadStyle(kind).Casing;
            if (pass == 0)
                casing.setAlpha(110);
            QPen pen = RoadPen(casing, CasingWidth(kind, zoom) + (pass == 2 ? 1 : 0));
            // Drawn over the roads it joins, a bridge's casing ends where the bridge does.
            if (pass == 2)
                pen.setCapStyle(Qt::FlatCap);
            painter.setPen(pen);
            it->second.Draw(painter);
        }
    }
    for (const TStreetKind kind : RoadOrder) {
        const auto it = paths.find(kind);
        if (it == paths.end())
            continue;
        TRoadStyle style = RoadStyle(kind);
        // Minor roads without casing would vanish on pale land: grey instead of white.
        if (!cased && style.Fill == QColor(Qt::white))
            style.Fill = style.Casing.lighter(115);
        if (pass == 0)
            style.Fill = style.Fill.lighter(108);
        // Lines of about a pixel are drawn cosmetic, on the rasterizer's fast path.
        const double width = RoadWidth(kind, zoom);
        painter.setPen(RoadPen(style.Fill, width < 1.5 ? 0 : width));
        it->second.Draw(painter);
    }
    if (!rails.Empty()) {
        const double width = std::clamp(1.5 * ZoomScale(zoom) * 1.6, 1.0, 3.5);
        painter.setPen(RoadPen(QColor(0x70, 0x70, 0x70), width));
        rails.Draw(painter);
        if (zoom >= 15) {
            QPen ties(QColor(Qt::white), width * 0.45, Qt::CustomDashLine, Qt::FlatCap);
            ties.setDashPattern({ 6, 6 });
            painter.setPen(ties);
            rails.Draw(painter);
        }
    }
}

void TStreetLayers::DrawLabels(QPainter &painter, std::vector<QRectF> &taken) const
{
    if (FFeatures.empty() || FProjection.View().Zoom < StreetNameZoom)
        return;
    DrawRoadNames(painter, taken);
    if (FProjection.View().Zoom >= HouseNumberZoom)
        DrawHouseNumbers(painter, taken);
}

void TStreetLayers::DrawRoadNames(QPainter &painter, std::vector<QRectF> &taken) const
{
    const int zoom = FProjection.View().Zoom;
    // The lines of each named road, the most important roads first.
    struct TNamedRoad
    {
        TStreetKind Kind;
        QString Name;
        std::vector<QPolygonF> Lines;
    };
    std::vector<TNamedRoad> roads;
    QHash<QString, std::size_t> byName;
    for (const TStreetFeature &feature : FFeatures) {
        if (!IsRoad(feature.Kind) || feature.Name.isEmpty() || feature.Kind == TStreetKind::Path)
            continue;
        if (feature.Kind == TStreetKind::Service && zoom < 16)
            continue;
        const auto it = byName.constFind(feature.Name);
        std::size_t index = 0;
        if (it == byName.constEnd()) {
            index = roads.size();
            byName.insert(feature.Name, index);
            roads.push_back({ feature.Kind, feature.Name, {} });
        } else {
            index = *it;
            roads[index].Kind = std::min(roads[index].Kind, feature.Kind);
        }
        roads[index].Lines.push_back(
            ProjectRing(feature.Shape.Rings.front(), FProjection, 0, false));
    }
    std::stable_sort(roads.begin(), roads.end(),
        [](const TNamedRoad &a, const TNamedRoad &b) { return a.Kind < b.Kind; });

    const QFont font = NameFont(zoom);
    const QFontMetricsF metrics(font);
    const QColor color(0x30, 0x30, 0x30);
    const double letterBox = metrics.height() * 0.8;
    const double baseline = (metrics.ascent() - metrics.descent()) / 2;
    const QRectF picture(0, 0, FProjection.View().Width, FProjection.View().Height);
    TShapedTexts shaped(font);
    painter.save();
    for (const TNamedRoad &road : roads) {
        std::vector<TPixelLine> lines;
        for (QPolygonF &joined : JoinLines(road.Lines))
            lines.emplace_back(std::move(joined));
        std::stable_sort(lines.begin(), lines.end(),
            [](const TPixelLine &a, const TPixelLine &b) { return a.Length() > b.Length(); });
        TLetterTexts text;
        for (const QString &letter : Letters(road.Name))
            text.emplace_back(letter, shaped.Get(letter).Advance);
        const double width = Advance(text);
        std::vector<QPointF> placedAt;
        for (const TPixelLine &line : lines) {
            if (line.Length() < width + 8)
                break;
            // The middle first, then spread along a long line.
            std::vector<double> middles { line.Length() / 2 };
            for (double at = width; at < line.Length() - width / 2; at += NameRepeatPixels)
                middles.push_back(at);
            for (const double middle : middles) {
                const std::vector<TLetter> letters = LayAlong(line, middle, text);
                if (letters.empty())
                    continue;
                const QPointF centre = letters[letters.size() / 2].Centre;
                if (std::any_of(placedAt.begin(), placedAt.end(), [&](QPointF other) {
                        return std::hypot(other.x() - centre.x(), other.y() - centre.y())
                            < NameRepeatPixels;
                    }))
                    continue;
                std::vector<QRectF> boxes;
                for (const TLetter &letter : letters)
                    boxes.emplace_back(letter.Centre - QPointF(letterBox / 2, letterBox / 2),
                        QSizeF(letterBox, letterBox));
                if (std::any_of(boxes.begin(), boxes.end(),
                        [&](const QRectF &box) { return !picture.contains(box); })
                    || std::any_of(boxes.begin(), boxes.end(),
                        [&](const QRectF &box) { return MeetsAny(taken, box); }))
                    continue;
                taken.insert(taken.end(), boxes.begin(), boxes.end());
                placedAt.push_back(centre);
                for (const TLetter &letter : letters)
                    DrawHaloText(painter, shaped, *letter.Text, color, letter.Centre, letter.Angle,
                        QPointF(-letter.Advance / 2, baseline));
            }
        }
    }
    painter.restore();
}

void TStreetLayers::DrawHouseNumbers(QPainter &painter, std::vector<QRectF> &taken) const
{
    const QFont font = NumberFont();
    const QFontMetricsF metrics(font);
    const QColor color(0x55, 0x55, 0x55);
    const QRectF picture(0, 0, FProjection.View().Width, FProjection.View().Height);
    TShapedTexts shaped(font);
    painter.save();
    for (const THouseNumber &house : FData.HouseNumbers(FProjection.Bounds(), HouseNumberLimit)) {
        const QPointF at = FProjection.ToPixel(house.Lon, house.Lat);
        const QSizeF size(shaped.Get(house.Number).Advance + 2, metrics.height());
        const QRectF box(at - QPointF(size.width() / 2, size.height() / 2), size);
        if (!picture.contains(box) || MeetsAny(taken, box))
            continue;
        taken.push_back(box);
        DrawHaloText(painter, shaped, house.Number, color,
            QPointF(box.left() + 1, box.top() + metrics.ascent()), 0, QPointF());
    }
    painter.restore();
}
