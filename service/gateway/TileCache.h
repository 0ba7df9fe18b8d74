#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// How long an upstream answer may be used, from its Cache-Control and Expires headers:
// max-age first, then Expires; no-cache and no-store (and an Expires in the past) make
// it stale at once. Without either header, the fallback.
std::chrono::system_clock::time_point FreshUntil(const std::string &cacheControl,
    const std::string &expires, std::chrono::system_clock::time_point now,
    std::chrono::seconds fallback);

// Tiles kept on disk between runs, bounded in size: when a new tile would pass the
// bound, the least recently used go first. Each tile is a file named by the digest of
// its address (so no address can name a path), holding its expiry and its bytes.
// A stale tile is kept: it is what the map shows when the upstream fails. Safe to use
// from several threads at once.
class TTileCache
{
public:
    struct TTile
    {
        QByteArray Bytes;
        std::chrono::system_clock::time_point FreshUntil;

        bool Fresh() const { return std::chrono::system_clock::now() < FreshUntil; }
    };

    // Creates the folder when missing; reads what an earlier run left.
    TTileCache(QString folder, std::int64_t maxBytes);

    std::optional<TTile> Find(const std::string &url);
    void Store(const std::string &url, const QByteArray &bytes,
        std::chrono::system_clock::time_point freshUntil);

    std::int64_t SizeBytes() const;

private:
    struct TEntry
    {
        std::int64_t Size = 0;
        std::uint64_t LastUse = 0; // a counter, larger is more recent
    };

    QString PathOf(const QString &name) const;
    void EvictFor(std::int64_t incoming);

    QString FFolder;
    std::int64_t FMaxBytes;
    mutable std::mutex FMutex;
    std::map<QString, TEntry> FEntries; // by file name
    std::int64_t FTotal = 0;
    std::uint64_t FClock = 0;
};
