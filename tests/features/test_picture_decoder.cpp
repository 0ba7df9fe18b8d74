#include "common/RavelinError.h"
#include "features/map/PictureDecoder.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QTest>
#include <QtEndian>

#include <functional>
#include <zlib.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray Saved(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format))
        qFatal("cannot write a %s picture", format);
    return bytes;
}

QImage Sample(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image;
}

// zlib's deflate of `count` zero bytes, produced a block at a time.
QByteArray DeflatedZeros(qint64 count)
{
    z_stream zip {};
    deflateInit(&zip, Z_BEST_COMPRESSION);
    QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char block[1 << 16];
    int result = Z_OK;
    do {
        const qint64 chunk = std::min<qint64>(zeros.size(), count);
        count -= chunk;
        zip.next_in = reinterpret_cast<Bytef *>(zeros.data());
        zip.avail_in = static_cast<uInt>(chunk);
        do {
            zip.next_out = reinterpret_cast<Bytef *>(block);
            zip.avail_out = sizeof block;
            result = deflate(&zip, count > 0 ? Z_NO_FLUSH : Z_FINISH);
            out.append(block, qsizetype(sizeof block - zip.avail_out));
        } while (zip.avail_out == 0);
    } while (result != Z_STREAM_END);
    deflateEnd(&zip);
    return out;
}

QByteArray PngChunk(const char *type, const QByteArray &data)
{
    const QByteArray typed = QByteArray(type, 4) + data;
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), chunk.data());
    chunk += typed;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(
        quint32(crc32(0, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size()))),
        crc.data());
    return chunk + crc;
}

// An RGB PNG whose header says width x height and whose image data inflates to
// `inflatedBytes` zero bytes, whatever the header says.
QByteArray PngBomb(quint32 width, quint32 height, qint64 inflatedBytes)
{
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(width, header.data());
    qToBigEndian<quint32>(height, header.data() + 4);
    header[8] = 8; // bits per sample
    header[9] = 2; // RGB
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header)
        + PngChunk("IDAT", DeflatedZeros(inflatedBytes)) + PngChunk("IEND", {});
}

// An icon file with one directory entry that claims a 16x16 image and points at `image`.
QByteArray IconWith(const QByteArray &image)
{
    QByteArray icon("\0\0\1\0\1\0", 6);
    QByteArray entry(16, '\0');
    entry[0] = 16;
    entry[1] = 16;
    entry[4] = 1; // planes
    entry[6] = 32; // bits per pixel
    qToLittleEndian<quint32>(quint32(image.size()), entry.data() + 8);
    qToLittleEndian<quint32>(6 + 16, entry.data() + 12);
    return icon + entry + image;
}

QByteArray BitmapInfoHeader(qint32 width, qint32 height)
{
    QByteArray header(40, '\0');
    qToLittleEndian<quint32>(40, header.data());
    qToLittleEndian<qint32>(width, header.data() + 4);
    qToLittleEndian<qint32>(height, header.data() + 8);
    header[12] = 1; // planes
    header[14] = 32; // bits per pixel
    return header + QByteArray(4096, '\0');
}

// A GIF with a two-colour table and one frame that codes a single pixel; the sizes of
// its logical screen and of its frame as given.
QByteArray Gif(quint16 screenWidth, quint16 screenHeight, quint16 frameWidth, quint16 frameHeight)
{
    QByteArray gif("GIF89a\1\0\1\0\x80\0\0\xff\xff\xff\0\0\0,\0\0\0\0\1\0\1\0\0\2\2D\1\0;", 35);
    qToLittleEndian<quint16>(screenWidth, gif.data() + 6);
    qToLittleEndian<quint16>(screenHeight, gif.data() + 8);
    qToLittleEndian<quint16>(frameWidth, gif.data() + 24);
    qToLittleEndian<quint16>(frameHeight, gif.data() + 26);
    return gif;
}

QByteArray JpegSegment(uchar marker, const QByteArray &content)
{
    QByteArray segment("\xFF", 1);
    segment += char(marker);
    QByteArray length(2, '\0');
    qToBigEndian<quint16>(quint16(content.size() + 2), length.data());
    return segment + length + content;
}

// A grey progressive JPEG whose first scan starts the DC coefficients and whose other
// scans refine them, none of them with any data: small, and a pass over the whole
// picture for every scan.
QByteArray JpegOfEmptyScans(quint16 width, quint16 height, int scans)
{
    QByteArray frame("\x08\0\0\0\0\x01\x01\x11\x00", 9);
    qToBigEndian<quint16>(height, frame.data() + 1);
    qToBigEndian<quint16>(width, frame.data() + 3);
    // One code of one bit, for a DC difference of 0.
    QByteArray dcTable(1 + 16 + 1, '\0');
    dcTable[1] = 1;
    QByteArray jpeg = QByteArray("\xFF\xD8", 2)
        + JpegSegment(0xDB, QByteArray(1, '\0') + QByteArray(64, '\1')) + JpegSegment(0xC2, frame)
        + JpegSegment(0xC4, dcTable);
    jpeg += JpegSegment(0xDA, QByteArray("\x01\x01\x00\x00\x00\x01", 6));
    const QByteArray refinement = JpegSegment(0xDA, QByteArray("\x01\x01\x00\x00\x00\x10", 6));
    for (int scan = 1; scan < scans; ++scan)
        jpeg += refinement;
    return jpeg + QByteArray("\xFF\xD9", 2);
}

// A progressive JPEG as an encoder writes it, of noise, so that its scans' data is full
// of stuffed 0xFF bytes.
QByteArray ProgressiveJpeg(int width, int height)
{
    QImage noise(width, height, QImage::Format_RGB32);
    quint32 seed = 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            noise.setPixel(x, y, seed >> 8);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    if (!writer.write(noise))
        qFatal("cannot write a progressive jpeg");
    return bytes;
}

const QString UnknownFormatText = u"OLE error 80004005"_s;
const QString TooLargeText = u"OLE error 8007000E"_s;
const QString InvalidText = u"OLE error 800A01E1"_s;

} // namespace

class TPictureDecoderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void DecodesKnownFormats_data();
    void DecodesKnownFormats();
    void RefusesWithText_data();
    void RefusesWithText();
    void ErrorText_data();
    void ErrorText();
};

void TPictureDecoderTest::initTestCase()
{
    // Lifts Qt's own allocation limit before the first picture is read: the decoder's
    // limit must hold without it.
    qputenv("QT_IMAGEIO_MAXALLOC", "100000");
    QCOMPARE(QImageReader::allocationLimit(), 100000);
}

void TPictureDecoderTest::DecodesKnownFormats_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");

    const QImage map = Sample(640, 640);
    QTest::newRow("png") << Saved(map, "png") << QSize(640, 640);
    QTest::newRow("jpeg") << Saved(map, "jpeg") << QSize(640, 640);
    QTest::newRow("bmp") << Saved(map, "bmp") << QSize(640, 640);
    QTest::newRow("ico") << Saved(Sample(32, 32), "ico") << QSize(32, 32);
    QTest::newRow("gif") << Gif(1, 1, 1, 1) << QSize(1, 1);
    // A frame larger than the screen is cut to the screen, never decoded beyond it.
    QTest::newRow("gif screen understating its frame") << Gif(1, 1, 30000, 30000) << QSize(1, 1);
    QTest::newRow("progressive jpeg") << ProgressiveJpeg(640, 640) << QSize(640, 640);
    QTest::newRow("jpeg of as many scans as allowed")
        << JpegOfEmptyScans(16, 16, MaxJpegScans) << QSize(16, 16);
    // libpng stops at the rows the header asks for; the rest is never inflated.
    QTest::newRow("png whose data inflates past its rows")
        << PngBomb(64, 64, 64 << 20) << QSize(64, 64);
}

void TPictureDecoderTest::DecodesKnownFormats()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QCOMPARE(DecodePicture(bytes).size(), size);
}

void TPictureDecoderTest::RefusesWithText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    const QImage small = Sample(8, 8);
    QTest::newRow("empty body") << QByteArray() << UnknownFormatText;
    QTest::newRow("text") << QByteArray("Service unavailable\n") << UnknownFormatText;
    QTest::newRow("xpm") << Saved(small, "xpm") << UnknownFormatText;
    QTest::newRow("ppm") << Saved(small, "ppm") << UnknownFormatText;
    QTest::newRow("svg") << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='8' "
                                       "height='8'><rect width='8' height='8'/></svg>")
                         << UnknownFormatText;
    QTest::newRow("png signature only") << QByteArray("\x89PNG\r\n\x1a\n", 8) << InvalidText;
    const QByteArray png = Saved(Sample(64, 64), "png");
    QTest::newRow("truncated png") << png.left(png.size() / 2) << u"Unable to read image data"_s;
    QTest::newRow("png header of 30000x30000") << PngBomb(30000, 30000, 64 << 20) << TooLargeText;
    QTest::newRow("icon holding a 30000x30000 png")
        << IconWith(PngBomb(30000, 30000, 1 << 20)) << TooLargeText;
    QTest::newRow("icon holding a 20000x20000 bitmap")
        << IconWith(BitmapInfoHeader(20000, 40000)) << TooLargeText;
    // Sides whose product overflows 64 bits: refused all the same.
    QTest::newRow("icon holding a bitmap of 2^31-1 square")
        << IconWith(BitmapInfoHeader(0x7fffffff, 0x7fffffff)) << TooLargeText;
    QTest::newRow("icon holding a png of 2^32-1 square")
        << IconWith(PngBomb(0xffffffffu, 0xffffffffu, 1024)) << TooLargeText;
    QTest::newRow("icon holding a png larger than its entry")
        << IconWith(Saved(Sample(300, 300), "png")) << InvalidText;
    // Found freezing the window for half a minute: refused before the first scan.
    const QString tooManyScansText = u"Scan number 101 exceeds maximum scans (100)"_s;
    QTest::newRow("jpeg of 4096x4096 and 20000 empty scans")
        << JpegOfEmptyScans(4096, 4096, 20000) << tooManyScansText;
    QTest::newRow("jpeg of one scan too many")
        << JpegOfEmptyScans(16, 16, MaxJpegScans + 1) << tooManyScansText;
    // With no screen size the reader takes the frame's.
    QTest::newRow("gif with an empty screen") << Gif(0, 0, 30000, 30000) << TooLargeText;
}

void TPictureDecoderTest::RefusesWithText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    try {
        const QImage picture = DecodePicture(bytes);
        QFAIL(qPrintable(u"decoded a %1x%2 picture"_s.arg(picture.width()).arg(picture.height())));
    } catch (const ERavelinError &error) {
        QCOMPARE(error.Message(), message);
    }
}

void TPictureDecoderTest::ErrorText_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("description kept")
        << u"Unable to read image data"_s << 0x80004005u << u"Unable to read image data"_s;
    QTest::newRow("trailing stops, blanks and controls cut")
        << u"Bad header. \r\n.\t"_s << 0x80004005u << u"Bad header"_s;
    QTest::newRow("inner stops and leading blanks kept")
        << u"  v1.2 file. Bad"_s << 0x80004005u << u"  v1.2 file. Bad"_s;
    QTest::newRow("no description") << QString() << 0x800A01E1u << u"OLE error 800A01E1"_s;
    QTest::newRow("nothing but stops and blanks")
        << u". .\n"_s << 0x8007000Eu << u"OLE error 8007000E"_s;
    QTest::newRow("leading zeros") << QString() << 0x5u << u"OLE error 00000005"_s;
}

void TPictureDecoderTest::ErrorText()
{
    QFETCH(QString, description);
    QFETCH(uint, code);
    QFETCH(QString, text);
    QCOMPARE(DecodingErrorText(description, code), text);
}

QTEST_GUILESS_MAIN(TPictureDecoderTest)
#include "test_picture_decoder.moc"
