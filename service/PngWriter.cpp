#include "service/PngWriter.h"

#include <csetjmp>
#include <png.h>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

int FilterMask(TPngSettings::TFilter filter)
{
    switch (filter) {
    case TPngSettings::None:
        return PNG_FILTER_NONE;
    case TPngSettings::Sub:
        return PNG_FILTER_SUB;
    case TPngSettings::Up:
        return PNG_FILTER_UP;
    case TPngSettings::Average:
        return PNG_FILTER_AVG;
    case TPngSettings::Paeth:
        return PNG_FILTER_PAETH;
    case TPngSettings::Adaptive:
        break;
    }
    return PNG_ALL_FILTERS;
}

void Append(png_structp png, png_bytep data, png_size_t length)
{
    auto *bytes = static_cast<QByteArray *>(png_get_io_ptr(png));
    bytes->append(reinterpret_cast<const char *>(data), qsizetype(length));
}

void Flush(png_structp) { }

// The red, green and blue bytes of 32-bit pixels, in that order.
void PackRgb(const QRgb *pixels, png_uint_32 width, png_bytep out)
{
    for (png_uint_32 x = 0; x < width; ++x, out += 3) {
        const QRgb pixel = pixels[x];
        out[0] = png_byte(qRed(pixel));
        out[1] = png_byte(qGreen(pixel));
        out[2] = png_byte(qBlue(pixel));
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same with one byte shuffle for four pixels where the processor has it, as nearly
// every x86-64 one does: a quarter of the work of byte stores. Each step stores 16 bytes,
// whose last 4 the next step overwrites; the row has room for them past its end.
__attribute__((target("ssse3"))) void PackRgbShuffled(
    const QRgb *pixels, png_uint_32 width, png_bytep out)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    png_uint_32 x = 0;
    for (; x + 4 <= width; x += 4, out += 12) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(four, order));
    }
    PackRgb(pixels + x, width - x, out);
}

void PackRgbRow(const QRgb *pixels, png_uint_32 width, png_bytep out)
{
    static const bool shuffle = __builtin_cpu_supports("ssse3");
    if (shuffle)
        PackRgbShuffled(pixels, width, out);
    else
        PackRgb(pixels, width, out);
}
#else
void PackRgbRow(const QRgb *pixels, png_uint_32 width, png_bytep out)
{
    PackRgb(pixels, width, out);
}
#endif

// Room for a packed row, and for what the packing writes past its end.
constexpr std::size_t RowSlack = 4;

// Rows handed to libpng; with the fields below filled before the write starts, nothing the
// error jump returns to was changed after setjmp.
struct TPngJob
{
    const QImage *Image = nullptr;
    bool Alpha = false;
    TPngSettings Settings;
    QByteArray *Out = nullptr;
    png_bytep Row = nullptr; // room for one packed row
};

bool Write(const TPngJob &job)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, job.Out, Append, Flush);
    const QImage &image = *job.Image;
    const auto width = png_uint_32(image.width());
    const auto height = png_uint_32(image.height());
    png_set_IHDR(png, info, width, height, 8,
        job.Alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, FilterMask(job.Settings.Filter));
    png_set_compression_level(png, job.Settings.ZlibLevel);
    png_write_info(png, info);
    // The rows are packed here rather than by libpng's byte-order and filler transforms,
    // which cost more than the packing; reading whole pixels keeps it free of byte order.
    for (png_uint_32 y = 0; y < height; ++y) {
        const auto *pixels = reinterpret_cast<const QRgb *>(image.constScanLine(int(y)));
        png_bytep out = job.Row;
        if (job.Alpha) {
            for (png_uint_32 x = 0; x < width; ++x, out += 4) {
                const QRgb pixel = pixels[x];
                out[0] = png_byte(qRed(pixel));
                out[1] = png_byte(qGreen(pixel));
                out[2] = png_byte(qBlue(pixel));
                out[3] = png_byte(qAlpha(pixel));
            }
        } else {
            PackRgbRow(pixels, width, out);
        }
        png_write_row(png, job.Row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

QByteArray EncodePng(const QImage &image, const TPngSettings &settings)
{
    if (image.isNull())
        return {};
    const bool alpha = image.hasAlphaChannel();
    // libpng takes straight (not premultiplied) alpha.
    const QImage pixels
        = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    QByteArray out;
    out.reserve(qsizetype(pixels.width()) * pixels.height() / 2 + 1024);
    std::vector<png_byte> row(std::size_t(pixels.width()) * (alpha ? 4 : 3) + RowSlack);
    if (!Write({ &pixels, alpha, settings, &out, row.data() }))
        return {};
    return out;
}
