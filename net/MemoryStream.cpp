/*
 * Keeps the position between 0 and the size, so a write can never leave a gap.
 */
#include "net/MemoryStream.h"

#include <algorithm>
#include <cstring>

void TMemoryStream::Seek(qsizetype position)
{
    FPosition = std::clamp<qsizetype>(position, 0, FBytes.size());
}

void TMemoryStream::Write(const char *data, qsizetype count)
{
    if (count <= 0)
        return;
    const qsizetype end = FPosition + count;
    // Grows only past the end: with 10 bytes and position 4, writing 3 keeps size 10.
    if (end > FBytes.size())
        FBytes.resize(end);
    std::memcpy(FBytes.data() + FPosition, data, static_cast<size_t>(count));
    FPosition = end;
}

void TMemoryStream::Clear()
{
    FBytes.clear();
    FPosition = 0;
}

void TMemoryStream::Assign(QByteArray bytes)
{
    FBytes = std::move(bytes);
    FPosition = FBytes.size();
}
