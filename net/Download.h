#pragma once

#include "net/MemoryStream.h"

#include <QString>

// One HTTP GET of a complete address into the caller's stream.
//
// Returns false when the request could not be made or no response head arrived; the
// stream is then untouched. An address whose query is longer than MaxRequestHeadSize
// cannot be sent and is refused before anything is done. Otherwise the stream is emptied and
// receives the body byte for byte, whatever the HTTP status, with its position at the end; a
// transfer that breaks off after the head keeps the bytes read so far and still returns true.
// Raises ERavelinError when memory for the body runs out.
//
// The address goes out as UTF-8, with blanks and control characters percent-encoded
// ("a b" as "a%20b"). Called on the application's thread while its event loop can run,
// the transfer runs on a thread of its own and the caller waits in a local event loop
// that handles no user input: the windows repaint, timers run, and no handler can start
// meanwhile. Elsewhere the transfer runs on the calling thread.
bool DownloadUrl(const QString &url, TMemoryStream &stream);

// libcurl (7.x and 8.x) builds a request head of at most 1 MiB and fails a longer one, only
// after parsing the whole address. The query goes into the head whole.
constexpr qsizetype MaxRequestHeadSize = 1024 * 1024;

// Why a download did not deliver the whole body, as far as the program tells its user.
enum class TDownloadFailure {
    None,
    Refused, // nothing listens at the address
    NotResolved, // the host name (or the proxy's) is not known
    TimedOut, // connecting or the whole transfer took too long, or it stalled
    Broken, // the connection failed or was dropped
    Secure, // the TLS handshake or the certificate failed
    TooManyRedirects,
    BadAddress, // the address is not one the program can request
    TooLong, // the address is longer than a request can carry
    Abandoned, // the application quit while the transfer ran
    Other,
};

// What the last DownloadUrl call on this thread met: for messages and the log, never
// for results. Texts hold no key of the address.
struct TDownloadReport
{
    bool Opened = false; // DownloadUrl returned true
    TDownloadFailure Failure = TDownloadFailure::None; // also after the head, for a cut body
    QString Host; // "host:port" of the address as given, or empty
    long HttpStatus = 0; // of the final response; 0 when none arrived
    // The body of an error status (400 and above) when it is a short line of plain text,
    // such as the service's "marker 1 is out of range".
    QString ServiceText;
    QString ErrorText; // libcurl's own description of the failure
};
const TDownloadReport &LastDownloadReport();

// libcurl's process-wide set-up, held by the program for its whole run.
class TDownloadLibrary
{
public:
    TDownloadLibrary();
    ~TDownloadLibrary();
    TDownloadLibrary(const TDownloadLibrary &) = delete;
    TDownloadLibrary &operator=(const TDownloadLibrary &) = delete;
};
