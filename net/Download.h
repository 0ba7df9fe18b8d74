#pragma once

#include "net/MemoryStream.h"

#include <QString>

// One HTTP GET of a complete address into the caller's stream.
//
// Returns false when the request could not be made or no response head arrived; the
// stream is then untouched. Otherwise the stream is emptied and receives the body
// byte for byte, whatever the HTTP status, with its position at the end; a transfer
// that breaks off after the head keeps the bytes read so far and still returns true.
// Raises ERavelinError when memory for the body runs out.
bool DownloadUrl(const QString &url, TMemoryStream &stream);

// libcurl's process-wide set-up, held by the program for its whole run.
class TDownloadLibrary
{
public:
    TDownloadLibrary();
    ~TDownloadLibrary();
    TDownloadLibrary(const TDownloadLibrary &) = delete;
    TDownloadLibrary &operator=(const TDownloadLibrary &) = delete;
};
