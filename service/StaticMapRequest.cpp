/*
 * Reads the parameters of a static map request into its markers and view, and raises EBadRequest
 * with a reason at the first thing it cannot accept. The size is read first, then the markers,
 * then the view. The view comes either from center and zoom given together or, without them, from
 * fitting the markers. Small readers return nothing for malformed text, and their callers turn
 * that into the message that suits the parameter.
 */
#include "service/StaticMapRequest.h"

#include "common/Numbers.h"

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace {

struct TNamedColor
{
    // A view of a string literal in the table below, which lives as long as the program, so
    // nothing is copied.
    QStringView Name;
    QColor Color;
};

const std::array<TNamedColor, 10> &MarkerColors()
{
    static const std::array<TNamedColor, 10> colors { {
        { u"black", QColor(0x30, 0x30, 0x30) },
        { u"brown", QColor(0x8b, 0x5a, 0x2b) },
        { u"green", QColor(0x2e, 0x9e, 0x3e) },
        { u"purple", QColor(0x8e, 0x44, 0xad) },
        { u"yellow", QColor(0xf4, 0xd0, 0x3f) },
        { u"blue", QColor(0x2a, 0x6f, 0xdb) },
        { u"gray", QColor(0x90, 0x90, 0x90) },
        { u"orange", QColor(0xf3, 0x8c, 0x1c) },
        { u"red", QColor(0xd0, 0x30, 0x30) },
        { u"white", QColor(0xfa, 0xfa, 0xfa) },
    } };
    return colors;
}

// Cuts the prefix off the front of text, ignoring case; without a match text stays as it was, so
// callers can try one prefix after another.
bool ConsumePrefix(QStringView &text, QStringView prefix)
{
    if (!text.startsWith(prefix, Qt::CaseInsensitive))
        return false;
    text = text.mid(prefix.size());
    return true;
}

// A coordinate pair "lat,lon" within the ranges of the globe.
std::optional<TGeoPoint> ReadLatLon(QStringView latText, QStringView lonText)
{
    // Only the numbers are read here. Callers test the range with InRange afterwards, so that
    // malformed and out-of-range points get different messages.
    const auto lat = ReadNumber(latText);
    const auto lon = ReadNumber(lonText);
    if (!lat || !lon)
        return std::nullopt;
    TGeoPoint point;
    point.Lat = *lat;
    point.Lon = *lon;
    return point;
}

bool InRange(const TGeoPoint &point)
{
    // The limits themselves are allowed. A NaN fails these comparisons and so counts as out of
    // range.
    return point.Lat >= -90 && point.Lat <= 90 && point.Lon >= -180 && point.Lon <= 180;
}

// A plain decimal integer of at most a few digits, with an optional "-".
std::optional<int> ReadSmallInteger(QStringView text)
{
    const bool negative = text.startsWith(u'-');
    if (negative)
        text = text.mid(1);
    // Six digits keep the value within 999999, so the sum below cannot overflow an int. The sign
    // is already off: "-" alone is refused here, and "+5" by the digit check.
    if (text.isEmpty() || text.size() > 6)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return negative ? -value : value;
}

} // namespace

void ReadMarkerStyle(QStringView style, TMarker &marker)
{
    // The parts come in a fixed order, size, colour, label, and each may be absent: "midblues" is
    // Mid, then blue, then label "S". "bluemid" leaves "mid" over and is refused.
    QStringView rest = style;
    if (ConsumePrefix(rest, u"tiny"))
        marker.Size = TMarkerSize::Tiny;
    else if (ConsumePrefix(rest, u"mid"))
        marker.Size = TMarkerSize::Mid;
    else if (ConsumePrefix(rest, u"small"))
        marker.Size = TMarkerSize::Small;

    // No colour name is the beginning of another, so at most one can match and the table's order
    // does not matter.
    for (const auto &[name, color] : MarkerColors()) {
        if (ConsumePrefix(rest, name)) {
            marker.Color = color;
            break;
        }
    }

    // Exactly one ASCII letter or digit may remain as the label: "red5" is red with label "5",
    // while "red12" falls through to the error below.
    if (rest.size() == 1 && rest[0].isLetterOrNumber() && rest[0].unicode() < 0x80) {
        marker.Label = rest[0].toUpper();
        rest = rest.mid(1);
    }
    if (!rest.isEmpty())
        throw EBadRequest(u"unknown marker style"_s);
}

std::vector<TMarker> ReadMarkers(QStringView text)
{
    std::vector<TMarker> markers;
    int position = 0;
    for (const QStringView item : text.tokenize(u'|')) {
        // Counted before empty items are skipped, so in "1,2||x" the bad marker is reported as
        // number 3, its place in the list as sent.
        ++position;
        if (item.isEmpty())
            continue;
        // Tested before adding, so exactly MaxMarkers are accepted; empty items do not count.
        if (markers.size() == MaxMarkers)
            throw EBadRequest(u"too many markers (at most %1)"_s.arg(MaxMarkers));

        const auto parts = item.split(u',');
        if (parts.size() < 2 || parts.size() > 3)
            throw EBadRequest(u"malformed marker %1: expected lat,lon[,style]"_s.arg(position));
        const auto point = ReadLatLon(parts[0], parts[1]);
        if (!point)
            throw EBadRequest(u"malformed marker %1: expected lat,lon[,style]"_s.arg(position));
        if (!InRange(*point))
            throw EBadRequest(u"marker %1 is out of range"_s.arg(position));
        TMarker marker;
        marker.Lat = point->Lat;
        marker.Lon = point->Lon;
        // An empty third part, as in "1,2,", passes through and leaves the marker's default style.
        if (parts.size() == 3)
            ReadMarkerStyle(parts[2], marker);
        markers.push_back(marker);
    }
    return markers;
}

TStaticMapRequest ReadStaticMapRequest(const TQueryParameters &parameters)
{
    TStaticMapRequest request;

    const auto size = parameters.Value("size");
    if (!size)
        throw EBadRequest(u"size is missing"_s);
    // The separator is a lower-case "x" only: "640x480" gives two sides, while "640X480" stays one
    // piece and is refused.
    const auto sides = QStringView(*size).split(u'x');
    if (sides.size() != 2)
        throw EBadRequest(u"malformed size: expected WIDTHxHEIGHT"_s);
    const auto width = ReadSmallInteger(sides[0]);
    const auto height = ReadSmallInteger(sides[1]);
    if (!width || !height || *width <= 0 || *height <= 0)
        throw EBadRequest(u"malformed size: expected WIDTHxHEIGHT"_s);

    // Read even when a center is given, so a bad marker refuses the request in either case.
    if (const auto markers = parameters.Value("markers"))
        request.Markers = ReadMarkers(*markers);

    const auto center = parameters.Value("center");
    const auto zoomText = parameters.Value("zoom");
    // Both or neither: this is also what makes it valid to dereference zoomText below once center
    // is known to be set.
    if (center.has_value() != zoomText.has_value())
        throw EBadRequest(u"center and zoom go together"_s);

    // A side that is too long is cut to MaxMapSide rather than refused, each side by itself, so
    // the proportions may change.
    const int clampedWidth = std::min(*width, MaxMapSide);
    const int clampedHeight = std::min(*height, MaxMapSide);
    if (center) {
        const auto parts = QStringView(*center).split(u',');
        if (parts.size() != 2)
            throw EBadRequest(u"malformed center: expected lat,lon"_s);
        const auto point = ReadLatLon(parts[0], parts[1]);
        if (!point)
            throw EBadRequest(u"malformed center: expected lat,lon"_s);
        if (!InRange(*point))
            throw EBadRequest(u"center is out of range"_s);
        const auto zoom = ReadSmallInteger(*zoomText);
        if (!zoom)
            throw EBadRequest(u"malformed zoom"_s);
        if (*zoom < MinZoom || *zoom > MaxRequestZoom)
            throw EBadRequest(u"zoom is out of range (%1-%2)"_s.arg(MinZoom).arg(MaxRequestZoom));
        request.View.CenterLat = point->Lat;
        request.View.CenterLon = point->Lon;
        request.View.Zoom = *zoom;
        request.View.Width = clampedWidth;
        request.View.Height = clampedHeight;
        return request;
    }

    // Reached only without center and zoom, when the markers alone must determine the view.
    if (request.Markers.empty())
        throw EBadRequest(u"no center and zoom, and no markers to fit"_s);
    std::vector<TGeoPoint> points;
    points.reserve(request.Markers.size());
    // Fields are named because Lon comes before Lat here, the reverse of the order in the
    // request's text.
    for (const auto &marker : request.Markers)
        points.push_back(TGeoPoint { .Lon = marker.Lon, .Lat = marker.Lat });
    request.View = FitView(points, clampedWidth, clampedHeight);
    return request;
}
