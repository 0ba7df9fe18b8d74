#pragma once

#include "net/MemoryStream.h"

#include <QString>

#include <chrono>

// The bounds that keep one download from hanging or exhausting memory. The program
// always runs with the defaults; tests lower them to reach the limits quickly.

constexpr std::chrono::milliseconds DefaultConnectTimeout { 10'000 };
// A transfer slower than one byte per second for this long counts as a failed read.
constexpr std::chrono::seconds DefaultStallTime { 20 };
constexpr std::chrono::milliseconds DefaultTotalTimeout { 120'000 };
constexpr long DefaultMaxRedirects = 5;
// A larger body fails like running out of memory, so that a hostile server cannot
// exhaust it.
constexpr qsizetype DefaultMaxBodySize = 64 * 1024 * 1024;

struct TDownloadLimits
{
    std::chrono::milliseconds ConnectTimeout = DefaultConnectTimeout;
    std::chrono::seconds StallTime = DefaultStallTime;
    std::chrono::milliseconds TotalTimeout = DefaultTotalTimeout;
    long MaxRedirects = DefaultMaxRedirects;
    qsizetype MaxBodySize = DefaultMaxBodySize;
};

// DownloadUrl (net/Download.h) within the given limits.
bool DownloadUrl(const QString &url, TMemoryStream &stream, const TDownloadLimits &limits);
