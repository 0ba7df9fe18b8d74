/*
 * Keeps map tiles as files in one folder, with an index of their sizes and use order in memory,
 * and works out how long a tile may be used. The time from FreshUntil goes through Store into the
 * file's head, and Find hands it back without judging it, so the caller decides what to do with a
 * stale tile. FTotal has to stay the sum of the sizes in FEntries, because EvictFor frees space by
 * it. After construction the index and the tile files are touched only under FMutex.
 */
#include "service/gateway/TileCache.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cctype>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using TClock = std::chrono::system_clock;

// A tile file: this tag, the expiry in seconds since the epoch (8 bytes, little end
// first), then the tile's bytes.
const QByteArray FileTag = QByteArrayLiteral("RVT1");
// Four bytes of tag and eight of expiry.
constexpr qsizetype HeadSize = 12;

QString NameOf(const std::string &url)
{
    return QString::fromLatin1(
               QCryptographicHash::hash(QByteArray::fromStdString(url), QCryptographicHash::Sha256)
                   .toHex())
        + u".tile"_s;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

TClock::time_point FreshUntil(const std::string &cacheControl, const std::string &expires,
    TClock::time_point now, std::chrono::seconds fallback)
{
    // Directive names may come in either case. A no-store or no-cache wins over a lifetime beside
    // it: "no-cache, max-age=600" gives now.
    const std::string control = Lower(cacheControl);
    if (control.find("no-store") != std::string::npos
        || control.find("no-cache") != std::string::npos)
        return now;
    const std::size_t maxAge = control.find("max-age=");
    if (maxAge != std::string::npos) {
        long long seconds = 0;
        // Eight is the length of "max-age=".
        std::size_t i = maxAge + 8;
        bool any = false;
        while (i < control.size() && std::isdigit(static_cast<unsigned char>(control[i]))) {
            // The value is capped at ten years, 315360000 seconds, after each digit, so a long run
            // of digits cannot overflow the next multiplication.
            seconds = std::min(seconds * 10 + (control[i] - '0'), 10LL * 365 * 24 * 3600);
            ++i;
            any = true;
        }
        // "max-age=0" has a digit and gives now; "max-age=" without one is passed over in favour
        // of Expires.
        if (any)
            return now + std::chrono::seconds(seconds);
    }
    if (!expires.empty()) {
        // HTTP dates end in "GMT", which the RFC 2822 reader takes as a zone it does not know.
        QString date = QString::fromLatin1(expires).trimmed();
        if (date.endsWith(" GMT"_L1))
            date = date.chopped(4) + " +0000"_L1;
        const QDateTime at = QDateTime::fromString(date, Qt::RFC2822Date);
        // An Expires that does not read counts as already past, as HTTP says.
        if (!at.isValid())
            return now;
        return TClock::time_point(std::chrono::seconds(at.toSecsSinceEpoch()));
    }
    return now + fallback;
}

TTileCache::TTileCache(QString folder, std::int64_t maxBytes)
    : FFolder(std::move(folder))
    , FMaxBytes(maxBytes)
{
    QDir().mkpath(FFolder);
    // The oldest file first, so that the earlier run's use order carries over.
    QFileInfoList files = QDir(FFolder).entryInfoList({ u"*.tile"_s }, QDir::Files, QDir::Time);
    std::reverse(files.begin(), files.end());
    for (const QFileInfo &file : files) {
        // The size includes the head, as it does in Store. No lock is needed here, since no other
        // thread can have the object yet.
        FEntries[file.fileName()] = { file.size(), ++FClock };
        FTotal += file.size();
    }
    // The bound may be lower than in the run that left these files, so the surplus goes at once.
    EvictFor(0);
}

QString TTileCache::PathOf(const QString &name) const
{
    return FFolder + u'/' + name;
}

// The lock is held while the file is read, so that a Store in another thread cannot evict it
// midway.
std::optional<TTileCache::TTile> TTileCache::Find(const std::string &url)
{
    const QString name = NameOf(url);
    const std::lock_guard lock(FMutex);
    const auto entry = FEntries.find(name);
    if (entry == FEntries.end())
        return std::nullopt;
    QFile file(PathOf(name));
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    if (bytes.size() < HeadSize || !bytes.startsWith(FileTag)) {
        // Damaged or removed behind our back: forget it.
        FTotal -= entry->second.Size;
        FEntries.erase(entry);
        file.remove();
        return std::nullopt;
    }
    std::int64_t expiry = 0;
    // The highest byte is taken first: 258 is stored as 02 01 and six zeros, and the last two
    // steps make 1, then 1 * 256 + 2.
    for (int i = 7; i >= 0; --i)
        expiry = (expiry << 8) | static_cast<unsigned char>(bytes[4 + i]);
    entry->second.LastUse = ++FClock;
    file.close();
    // The file's time keeps the use order for the next run.
    file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    return TTile { bytes.mid(HeadSize), TClock::time_point(std::chrono::seconds(expiry)) };
}

void TTileCache::Store(
    const std::string &url, const QByteArray &bytes, TClock::time_point freshUntil)
{
    const QString name = NameOf(url);
    const std::int64_t expiry
        = std::chrono::duration_cast<std::chrono::seconds>(freshUntil.time_since_epoch()).count();
    QByteArray content = FileTag;
    // Lowest byte first, the order that Find undoes. The unsigned cast keeps the sign out of the
    // shifts.
    for (int i = 0; i < 8; ++i)
        content.append(static_cast<char>((static_cast<std::uint64_t>(expiry) >> (8 * i)) & 0xff));
    content.append(bytes);
    // A tile larger than the whole bound would empty the cache and still not fit, so it is left
    // out before the index is touched.
    if (content.size() > FMaxBytes)
        return;

    const std::lock_guard lock(FMutex);
    const auto old = FEntries.find(name);
    // The old copy leaves the total first, so that replacing a tile does not count it twice and
    // evict others needlessly.
    if (old != FEntries.end()) {
        FTotal -= old->second.Size;
        FEntries.erase(old);
    }
    EvictFor(content.size());
    // QSaveFile writes to a temporary file and renames it on commit, so a broken write leaves no
    // half tile under this name. The index learns of the tile only after that.
    QSaveFile file(PathOf(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        return; // a full disk costs the cache, not the answer
    FEntries[name] = { content.size(), ++FClock };
    FTotal += content.size();
}

// Callers other than the constructor must hold FMutex, which this does not lock itself. With a
// bound of 100, a total of 90 and 20 coming in, the least recently used tiles go until the total
// is at most 80. The names are copied out first, so erasing from the map does not disturb the
// loop.
void TTileCache::EvictFor(std::int64_t incoming)
{
    if (FTotal + incoming <= FMaxBytes)
        return;
    std::vector<std::pair<std::uint64_t, QString>> byUse;
    byUse.reserve(FEntries.size());
    for (const auto &[name, entry] : FEntries)
        byUse.emplace_back(entry.LastUse, name);
    std::sort(byUse.begin(), byUse.end());
    for (const auto &[lastUse, name] : byUse) {
        if (FTotal + incoming <= FMaxBytes)
            break;
        FTotal -= FEntries[name].Size;
        FEntries.erase(name);
        QFile::remove(PathOf(name));
    }
}

std::int64_t TTileCache::SizeBytes() const
{
    const std::lock_guard lock(FMutex);
    return FTotal;
}
