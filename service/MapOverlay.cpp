/*
 * Draws markers and a credit line over a map picture. The constructor turns each marker's position
 * into a pixel and lays out the credit box once; Boxes() and Draw() then both work from these
 * stored values, so the areas reported match what is painted. Sizes come from ShapeOf for the pin,
 * its box and its letter alike.
 */
#include "service/MapOverlay.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainterPath>
#include <QPen>

using namespace Qt::StringLiterals;

namespace {

// Measures of one pin in pixels; Height includes the head.
struct TMarkerShape
{
    double Radius; // of the head
    double Height; // from the tip to the top of the head
    bool Lettered;
};

TMarkerShape ShapeOf(TMarkerSize size)
{
    switch (size) {
    case TMarkerSize::Tiny:
        return { 3.5, 11, false };
    case TMarkerSize::Small:
        return { 5, 16, false };
    case TMarkerSize::Mid:
        return { 7, 23, true };
    case TMarkerSize::Normal:
        break;
    }
    return { 9.5, 32, true };
}

// The pin: a round head over a point that ends at the tip.
QPainterPath MarkerPath(QPointF tip, const TMarkerShape &shape)
{
    // For a Normal pin with its tip at y 100 the head's centre is at 77.5 and its top at 68.
    const QPointF head(tip.x(), tip.y() - shape.Height + shape.Radius);
    QPainterPath circle;
    circle.addEllipse(head, shape.Radius, shape.Radius);
    QPainterPath point;
    // The point starts at 0.7 of the radius across and down, about 0.99 of the radius from the
    // centre. That is just inside the circle, so the two shapes overlap and united() gives one
    // outline without inner edges.
    point.moveTo(head.x() - shape.Radius * 0.7, head.y() + shape.Radius * 0.7);
    point.lineTo(tip);
    point.lineTo(head.x() + shape.Radius * 0.7, head.y() + shape.Radius * 0.7);
    point.closeSubpath();
    return circle.united(point);
}

// The copy of a marker nearest the centre, so markers across the antimeridian show.
QPointF MarkerPixel(const TMarker &marker, const TViewProjection &projection)
{
    const double centerLon = projection.View().CenterLon;
    double lon = marker.Lon;
    while (lon - centerLon > 180)
        lon -= 360;
    // With the centre at 179, a marker at -179 is 358 degrees away and moves to 181, 2 degrees
    // east of the centre.
    while (lon - centerLon < -180)
        lon += 360;
    return projection.ToPixel(lon, marker.Lat);
}

QRectF MarkerBox(QPointF tip, const TMarkerShape &shape)
{
    // The extra pixel on each side holds the half of the outline that lies outside the shape and
    // the half-pixel shift in DrawMarker. A Normal pin's box is 21 by 34.
    return QRectF(tip.x() - shape.Radius - 1, tip.y() - shape.Height - 1, 2 * shape.Radius + 2,
        shape.Height + 2);
}

void DrawMarker(QPainter &painter, const TMarker &marker, QPointF tip)
{
    const TMarkerShape shape = ShapeOf(marker.Size);
    painter.setPen(QPen(marker.Color.darker(170), 1));
    painter.setBrush(marker.Color);
    // The tip at the bottom edge of the marked pixel, so that the point covers that pixel.
    painter.drawPath(MarkerPath(tip + QPointF(0, 0.5), shape));
    if (!shape.Lettered || marker.Label.isNull())
        return;
    QFont font(u"DejaVu Sans"_s);
    font.setBold(true);
    // Rounds down: 11 pixels for a Normal pin, 8 for Mid.
    font.setPixelSize(static_cast<int>(shape.Radius * 1.25));
    painter.setFont(font);
    painter.setPen(marker.Color.lightness() > 170 ? QColor(Qt::black) : QColor(Qt::white));
    // Repeats the head's centre from MarkerPath, with the same half-pixel shift; change both
    // together or the letter leaves the middle.
    const QPointF head(tip.x(), tip.y() + 0.5 - shape.Height + shape.Radius);
    painter.drawText(QRectF(head.x() - shape.Radius, head.y() - shape.Radius, 2 * shape.Radius,
                         2 * shape.Radius),
        Qt::AlignCenter, QString(marker.Label));
}

// Used both to measure the credit and to draw it, so the box fits the text.
QFont CreditFont()
{
    QFont font(u"DejaVu Sans"_s);
    font.setPixelSize(10);
    return font;
}

} // namespace

TMapOverlay::TMapOverlay(
    const TViewProjection &projection, std::vector<TMarker> markers, QString credit)
    : FMarkers(std::move(markers))
    , FCredit(std::move(credit))
{
    // FTips runs parallel to FMarkers: the same index means the same marker.
    FTips.reserve(FMarkers.size());
    for (const TMarker &marker : FMarkers)
        FTips.push_back(MarkerPixel(marker, projection));
    const QSizeF text
        = QFontMetricsF(CreditFont()).boundingRect(FCredit).size().grownBy(QMarginsF(3, 1, 3, 1));
    const TMapView &view = projection.View();
    // Flush with the bottom right corner: a box of 106 by 14 in a 640 by 480 view starts at (534,
    // 466).
    FCreditBox = QRectF(QPointF(view.Width - text.width(), view.Height - text.height()), text);
}

std::vector<QRectF> TMapOverlay::Boxes() const
{
    std::vector<QRectF> boxes { FCreditBox };
    for (std::size_t i = 0; i < FMarkers.size(); ++i)
        boxes.push_back(MarkerBox(FTips[i], ShapeOf(FMarkers[i].Size)));
    return boxes;
}

void TMapOverlay::Draw(QPainter &painter) const
{
    // Later markers cover earlier ones, and the credit comes last so that no pin hides it. The
    // painter's pen, brush and font are left changed.
    for (std::size_t i = 0; i < FMarkers.size(); ++i)
        DrawMarker(painter, FMarkers[i], FTips[i]);
    painter.setFont(CreditFont());
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 190));
    painter.drawRect(FCreditBox);
    painter.setPen(QColor(0x33, 0x33, 0x33));
    painter.drawText(FCreditBox, Qt::AlignCenter, FCredit);
}
