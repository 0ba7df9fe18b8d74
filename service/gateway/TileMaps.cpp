/*
 * Draws a map picture by stitching together the tiles that a view covers. Render looks for each
 * tile among the decoded pictures in memory, then in the disk cache, fetches the rest in one
 * batch, and paints the tiles and then the overlay. Bytes from disk or network reach the picture
 * only through DecodeTile, and a tile that cannot be had falls back to its stale copy, then to
 * NoDataTile. The decoded pictures are shared between calls under FDecodedMutex, which is not held
 * during a fetch. TileUrl counts on a template that CheckTileTemplate has accepted.
 */
#include "service/gateway/TileMaps.h"

#include "service/MapOverlay.h"
#include "service/gateway/Gateway.h"

#include <QBuffer>
#include <QFont>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <map>

using namespace Qt::StringLiterals;

namespace {

constexpr int TileSide = 256;
const QColor OutsideWorldColor(0xdd, 0xdd, 0xdd);

// Refuses anything but a picture of one tile's size before decoding it, so that a
// hostile tile server cannot make us allocate a large picture.
std::optional<QImage> DecodeTile(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The reader takes this size without decoding the picture. A format that cannot tell it
    // beforehand gives an invalid size and is refused as well.
    if (reader.size() != QSize(TileSide, TileSide))
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull() || image.size() != QSize(TileSide, TileSide))
        return std::nullopt;
    return image;
}

std::size_t CountOf(const std::string &text, const std::string &part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

} // namespace

std::optional<QString> CheckTileTemplate(const std::string &tileTemplate)
{
    if (!tileTemplate.starts_with("http://") && !tileTemplate.starts_with("https://"))
        return u"the tile address must begin with http:// or https://"_s;
    // Exactly once, because TileUrl replaces only the first occurrence and would leave a second
    // one in the address.
    for (const char *part : { "{z}", "{x}", "{y}" }) {
        if (CountOf(tileTemplate, part) != 1)
            return u"the tile address must hold %1 once"_s.arg(QString::fromLatin1(part));
    }
    for (const char c : tileTemplate) {
        // The cast matters where char is signed: bytes of non-ASCII letters would be negative
        // there and be refused as control characters.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return u"the tile address must not hold blanks or control characters"_s;
    }
    return std::nullopt;
}

std::string TileUrl(const std::string &tileTemplate, int zoom, int x, int y)
{
    std::string url = tileTemplate;
    // Three is the length of each placeholder. Zoom 3, x 4 and y 2 turn "{z}/{x}/{y}.png" into
    // "3/4/2.png".
    for (const auto &[part, value] : { std::pair { "{z}", zoom }, { "{x}", x }, { "{y}", y } }) {
        const std::size_t at = url.find(part);
        if (at != std::string::npos)
            url.replace(at, 3, std::to_string(value));
    }
    return url;
}

const QImage &NoDataTile()
{
    // Drawn once, on the first call; the language makes this initialisation safe between threads,
    // and later calls share the picture.
    static const QImage tile = [] {
        QImage image(TileSide, TileSide, QImage::Format_RGB32);
        image.fill(QColor(0xee, 0xee, 0xee));
        QPainter painter(&image);
        painter.setPen(QPen(QColor(0xd4, 0xd4, 0xd4), 2));
        // Each stroke moves 256 pixels to the right as it climbs, so the first starts a full tile
        // to the left. Starting at 0 would leave the upper left half bare.
        for (int offset = -TileSide; offset < TileSide; offset += 16)
            painter.drawLine(offset, TileSide, offset + TileSide, 0);
        QFont font(u"DejaVu Sans"_s);
        font.setPixelSize(14);
        painter.setFont(font);
        painter.setPen(QColor(0x88, 0x88, 0x88));
        painter.drawText(image.rect(), Qt::AlignCenter, u"нет данных"_s);
        return image;
    }();
    return tile;
}

TTileMaps::TTileMaps(
    std::string tileTemplate, QString credit, TUpstreamClient &upstream, TTileCache *cache)
    : FTemplate(std::move(tileTemplate))
    , FCredit(std::move(credit))
    , FUpstream(upstream)
    , FCache(cache)
{ }

std::optional<QImage> TTileMaps::FreshDecoded(const std::string &url) const
{
    const std::lock_guard lock(FDecodedMutex);
    const auto found = FDecoded.find(url);
    // An expired picture is left in place; KeepDecoded overwrites it when the tile has been
    // fetched again.
    if (found == FDecoded.end() || found->second.FreshUntil <= std::chrono::system_clock::now())
        return std::nullopt;
    found->second.LastUse = ++FClock;
    return found->second.Image;
}

void TTileMaps::KeepDecoded(const std::string &url, const QImage &image,
    std::chrono::system_clock::time_point freshUntil) const
{
    const std::lock_guard lock(FDecodedMutex);
    // Replacing a picture that is already held does not grow the map, so nothing has to go for it.
    if (FDecoded.size() >= MaxDecodedTiles && !FDecoded.contains(url)) {
        const auto oldest = std::min_element(FDecoded.begin(), FDecoded.end(),
            [](const auto &a, const auto &b) { return a.second.LastUse < b.second.LastUse; });
        FDecoded.erase(oldest);
    }
    FDecoded[url] = { image, freshUntil, ++FClock };
}

TStitchedMap TTileMaps::Render(const TMapView &view, const std::vector<TMarker> &markers) const
{
    const int zoom = view.Zoom;
    // The world is 2^zoom tiles wide and high: 8 at zoom 3.
    const int tilesAcross = 1 << zoom;
    // The world pixel under each picture pixel's middle: the centre's pixel is the one
    // the projection puts the centre in, so markers and tiles agree to half a pixel.
    const auto originX
        = static_cast<long long>(std::floor(WorldX(view.CenterLon, zoom) - (view.Width / 2)));
    const auto originY
        = static_cast<long long>(std::floor(WorldY(view.CenterLat, zoom) - (view.Height / 2)));
    // The origin can be negative, where integer division would round towards zero: -100 lies in
    // column -1, not 0. The last column comes from the last pixel, hence the -1 below: origin 0
    // and width 256 need column 0 only.
    const auto firstColumn = static_cast<long long>(std::floor(originX / double(TileSide)));
    const auto lastColumn
        = static_cast<long long>(std::floor((originX + view.Width - 1) / double(TileSide)));
    const auto firstRow = static_cast<long long>(std::floor(originY / double(TileSide)));
    const auto lastRow
        = static_cast<long long>(std::floor((originY + view.Height - 1) / double(TileSide)));

    struct TPlacement
    {
        QPoint At;
        std::string Url;
    };
    std::vector<TPlacement> placements;
    std::map<std::string, std::optional<QImage>> tiles; // by address; one fetch a tile
    std::map<std::string, QString> names; // "z/x/y", for the log
    for (long long row = firstRow; row <= lastRow; ++row) {
        // Rows do not wrap, so what lies beyond the map's top and bottom edges keeps the
        // background colour.
        if (row < 0 || row >= tilesAcross)
            continue;
        for (long long column = firstColumn; column <= lastColumn; ++column) {
            // Columns wrap around the world. The remainder of a negative number is not positive in
            // C++, so the tile count is added first: at zoom 3, column -1 becomes 7 and column 8
            // becomes 0.
            const int x = static_cast<int>(((column % tilesAcross) + tilesAcross) % tilesAcross);
            const std::string url = TileUrl(FTemplate, zoom, x, static_cast<int>(row));
            // The position uses the unwrapped column, so a picture wider than the world shows the
            // same tile in several places. With an origin of -100, column -1 starts at -156 and is
            // cut off by the picture's edge.
            placements.push_back({ QPoint(static_cast<int>(column * TileSide - originX),
                                       static_cast<int>(row * TileSide - originY)),
                url });
            tiles.emplace(url, std::nullopt);
            names.emplace(url, u"%1/%2/%3"_s.arg(zoom).arg(x).arg(row));
        }
    }

    std::vector<std::string> toFetch;
    std::map<std::string, QByteArray> stale;
    for (auto &[url, tile] : tiles) {
        tile = FreshDecoded(url);
        if (tile)
            continue;
        const auto cached = FCache ? FCache->Find(url) : std::nullopt;
        // Fresh bytes that do not decode leave the tile empty, and it is fetched like a missing
        // one.
        if (cached && cached->Fresh()) {
            tile = DecodeTile(cached->Bytes);
            if (tile)
                KeepDecoded(url, *tile, cached->FreshUntil);
        }
        if (tile)
            continue;
        if (cached)
            stale.emplace(url, cached->Bytes);
        toFetch.push_back(url);
    }
    // The loop below pairs replies with addresses by index, so it needs one reply for each
    // address, in the order given.
    const std::vector<TUpstreamReply> replies = FUpstream.FetchAll(toFetch);
    const auto now = std::chrono::system_clock::now();
    for (std::size_t i = 0; i < toFetch.size(); ++i) {
        const TUpstreamReply &reply = replies[i];
        auto &tile = tiles[toFetch[i]];
        if (reply.Ok()) {
            const QByteArray bytes = QByteArray::fromStdString(reply.Body);
            tile = DecodeTile(bytes);
            const auto freshUntil
                = FreshUntil(reply.CacheControl, reply.Expires, now, DefaultFreshness);
            // Only bytes that decoded are stored, so an error page sent with a success status does
            // not replace an older good copy.
            if (tile && FCache) {
                FCache->Store(toFetch[i], bytes, freshUntil);
                KeepDecoded(toFetch[i], *tile, freshUntil);
            }
        }
        if (!tile) {
            // The address may carry the tile server's key: the log names the tile only.
            const QString why = !reply.Completed ? QString::fromStdString(reply.Error)
                : !reply.Ok()                    ? u"HTTP %1"_s.arg(reply.Status)
                                                 : u"not a picture of a tile"_s;
            qCWarning(GatewayLog).noquote() << u"tile %1: %2%3"_s.arg(names[toFetch[i]], why,
                stale.contains(toFetch[i]) ? u"; its stale copy is shown"_s : QString());
        }
        // The stale picture is not kept among the decoded ones, so the next call tries the
        // upstream again.
        if (!tile && stale.contains(toFetch[i]))
            tile = DecodeTile(stale[toFetch[i]]);
    }

    TStitchedMap map;
    map.Image = QImage(view.Width, view.Height, QImage::Format_RGB32);
    // A new QImage starts with undefined pixels, so the whole picture is filled before the tiles
    // go on.
    map.Image.fill(OutsideWorldColor);
    QPainter painter(&map.Image);
    for (const TPlacement &placement : placements) {
        const auto &tile = tiles[placement.Url];
        painter.drawImage(placement.At, tile ? *tile : NoDataTile());
        // This counts placements and not distinct tiles; a stale copy counts as shown.
        ++(tile ? map.TilesShown : map.TilesMissing);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    // The overlay goes on last, since the tiles are opaque ground for it and would cover the
    // markers.
    TMapOverlay(TViewProjection(view), markers, FCredit).Draw(painter);
    // The painter still refers to map.Image, so it has to let go before the picture is returned.
    painter.end();
    return map;
}
