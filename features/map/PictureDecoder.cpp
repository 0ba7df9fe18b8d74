#include "features/map/PictureDecoder.h"

#include "common/RavelinError.h"

#include <QBuffer>
#include <QImageReader>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

using namespace Qt::StringLiterals;

namespace {

constexpr std::string_view PngMagic("\x89PNG\r\n\x1a\n", 8);

struct TSignature
{
    std::string_view Magic;
    const char *Format; // the QImageReader format key
};

// Only these readers are ever handed a body: text formats such as XPM or SVG, and every
// other plugin, stay out of reach of whatever the service sends.
constexpr std::array<TSignature, 6> Signatures { {
    { PngMagic, "png" },
    { std::string_view("GIF87a", 6), "gif" },
    { std::string_view("GIF89a", 6), "gif" },
    { std::string_view("\xff\xd8\xff", 3), "jpeg" },
    { std::string_view("BM", 2), "bmp" },
    { std::string_view("\0\0\1\0", 4), "ico" },
} };

QByteArray FormatOf(const QByteArray &bytes)
{
    const std::string_view head(bytes.constData(), static_cast<size_t>(bytes.size()));
    for (const TSignature &signature : Signatures) {
        if (head.starts_with(signature.Magic))
            return QByteArray(signature.Format);
    }
    return QByteArray();
}

bool FitsLimit(qint64 width, qint64 height)
{
    // Each side within the limit first, so that sides from a header cannot overflow the product.
    constexpr qint64 MaxPixels = MaxPictureBytes / 4;
    return width <= MaxPixels && height <= MaxPixels && width * height <= MaxPixels;
}

// The reader trusts the size that an icon's directory gives, then decodes the image that
// the entry points to, a PNG or a bitmap with sizes of its own. Those sizes are checked
// here, for every entry, before anything is decoded.
bool IconImagesFit(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qint64 size = bytes.size();
    constexpr qint64 DirectorySize = 6;
    constexpr qint64 EntrySize = 16;
    if (size < DirectorySize)
        return true;
    const qint64 count = qFromLittleEndian<quint16>(data + 4);
    for (qint64 entry = 0; entry < count; ++entry) {
        const qint64 at = DirectorySize + entry * EntrySize;
        if (at + EntrySize > size)
            break;
        const qint64 offset = qFromLittleEndian<quint32>(data + at + 12);
        const std::string_view image(bytes.constData() + std::min(offset, size),
            static_cast<size_t>(size - std::min(offset, size)));
        if (image.starts_with(PngMagic)) {
            // The IHDR chunk comes first: length, type, then width and height.
            if (image.size() >= 24
                && !FitsLimit(qFromBigEndian<quint32>(data + offset + 16),
                    qFromBigEndian<quint32>(data + offset + 20)))
                return false;
        } else if (image.size() >= 12) {
            // BITMAPINFOHEADER: header size, width, height (colour and mask rows together).
            const qint64 width = qFromLittleEndian<qint32>(data + offset + 4);
            const qint64 height = qFromLittleEndian<qint32>(data + offset + 8);
            if (!FitsLimit(std::abs(width), std::abs(height)))
                return false;
        }
    }
    return true;
}

// The scans of a JPEG, counted by walking its segments and skipping the entropy-coded
// data after each scan's header, as the decoder reads them; counting stops past `limit`.
qint64 JpegScanCount(const QByteArray &bytes, qint64 limit)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype size = bytes.size();
    const auto isRestart = [](uchar marker) { return marker >= 0xD0 && marker <= 0xD7; };
    qint64 scans = 0;
    qsizetype at = 2; // past the start-of-image marker
    while (at + 1 < size && scans <= limit) {
        // Bytes between segments are skipped by the decoder as well; 0xFF may pad a marker.
        if (data[at] != 0xFF || data[at + 1] == 0xFF) {
            ++at;
            continue;
        }
        const uchar marker = data[at + 1];
        at += 2;
        if (marker == 0xD9) // end of image
            break;
        if (marker == 0x01 || marker == 0xD8 || isRestart(marker)) // markers without a length
            continue;
        if (at + 1 >= size)
            break;
        at += (qsizetype(data[at]) << 8) | data[at + 1];
        if (marker != 0xDA) // start of scan
            continue;
        ++scans;
        // The scan's data ends at the first marker other than a stuffed zero or a restart.
        while (at + 1 < size && (data[at] != 0xFF || data[at + 1] == 0 || isRestart(data[at + 1])))
            ++at;
    }
    return scans;
}

[[noreturn]] void Fail(const QString &description, std::uint32_t code)
{
    throw ERavelinError(DecodingErrorText(description, code));
}

// The reader's own text, where it has one; its default "Unknown error" says nothing.
QString ReaderError(const QImageReader &reader)
{
    return reader.error() == QImageReader::UnknownError ? QString() : reader.errorString();
}

} // namespace

QString DecodingErrorText(const QString &description, std::uint32_t code)
{
    qsizetype end = description.size();
    while (end > 0 && (description[end - 1].unicode() <= 32 || description[end - 1] == u'.'))
        --end;
    if (end > 0)
        return description.left(end);
    return u"OLE error "_s + QString::number(code, 16).toUpper().rightJustified(8, u'0');
}

QImage DecodePicture(const QByteArray &bytes)
{
    const QByteArray format = FormatOf(bytes);
    if (format.isEmpty())
        Fail(QString(), PictureUnknownFormat);

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);

    // Checked here rather than left to QImageReader's allocation limit, which the
    // QT_IMAGEIO_MAXALLOC environment variable can lift.
    const QSize declared = reader.size();
    if (declared.isEmpty())
        Fail(ReaderError(reader), PictureInvalid);
    if (!FitsLimit(declared.width(), declared.height())
        || (format == "ico" && !IconImagesFit(bytes)))
        Fail(QString(), PictureTooLarge);

    // Every scan costs a pass over the picture, so that a small file of empty scans would
    // hold the window for minutes.
    if (format == "jpeg" && JpegScanCount(bytes, MaxJpegScans) > MaxJpegScans)
        Fail(u"Scan number %1 exceeds maximum scans (%2)"_s.arg(MaxJpegScans + 1).arg(MaxJpegScans),
            PictureInvalid);

    QImage picture;
    if (!reader.read(&picture))
        Fail(ReaderError(reader), PictureInvalid);
    if (picture.width() > declared.width() || picture.height() > declared.height())
        Fail(QString(), PictureInvalid);
    return picture;
}
