// The picture decoding policy over arbitrary bodies: a decoded picture stays within
// the memory limit and is no larger than its header says, with Qt's own allocation
// limit lifted.

#include "common/RavelinError.h"
#include "features/map/PictureDecoder.h"
#include "fuzz/FuzzRequire.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QtEndian>

#include <cstdint>

namespace {

// The format a body of the accepted kinds is in; only its reader may have decoded it.
QByteArray FormatOf(const QByteArray &bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return "png";
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return "gif";
    if (bytes.startsWith("\xff\xd8\xff"))
        return "jpeg";
    if (bytes.startsWith("BM"))
        return "bmp";
    if (bytes.startsWith(QByteArrayView("\0\0\1\0", 4)))
        return "ico";
    return QByteArray();
}

// The size the body's header gives, as the reader of its format reads it.
QSize DeclaredSize(const QByteArray &bytes, const QByteArray &format)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    return reader.size();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Before the first reader: the decoder's own limit must hold without Qt's.
    qputenv("QT_IMAGEIO_MAXALLOC", "100000");
    // The readers of GIF, JPEG and ICO are plugins, found through the application.
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QImage picture;
    try {
        picture = DecodePicture(bytes);
    } catch (const ERavelinError &error) {
        FUZZ_REQUIRE(!error.Message().isEmpty());
        return 0;
    }
    const QByteArray format = FormatOf(bytes);
    FUZZ_REQUIRE(!picture.isNull() && !format.isEmpty());
    FUZZ_REQUIRE(qint64(picture.width()) * picture.height() * 4 <= MaxPictureBytes);
    const QSize declared = DeclaredSize(bytes, format);
    FUZZ_REQUIRE(picture.width() <= declared.width() && picture.height() <= declared.height());
    // A PNG's header is its IHDR chunk, read here without the reader.
    if (format == "png" && bytes.size() >= 24) {
        const auto *header = reinterpret_cast<const uchar *>(bytes.constData());
        FUZZ_REQUIRE(quint32(picture.width()) == qFromBigEndian<quint32>(header + 16)
            && quint32(picture.height()) == qFromBigEndian<quint32>(header + 20));
    }
    return 0;
}
