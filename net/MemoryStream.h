#pragma once

#include <QByteArray>

#include <cstddef>

// A growable byte buffer with a read/write position. Writes go at the position and
// extend the buffer as needed; the position never passes the end.
class TMemoryStream
{
public:
    const QByteArray &Bytes() const noexcept { return FBytes; }
    qsizetype Size() const noexcept { return FBytes.size(); }
    qsizetype Position() const noexcept { return FPosition; }

    void Seek(qsizetype position);
    void Write(const char *data, qsizetype count);
    void Write(const QByteArray &bytes) { Write(bytes.constData(), bytes.size()); }
    // Size 0, position 0.
    void Clear();
    // Room for that many bytes in all, so that writes up to it do not move the content.
    void Reserve(qsizetype size) { FBytes.reserve(size); }
    // Replaces the whole content and leaves the position at its end.
    void Assign(QByteArray bytes);

private:
    QByteArray FBytes;
    qsizetype FPosition = 0;
};
