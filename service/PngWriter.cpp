#include "service/PngWriter.h"

#include <csetjmp>
#include <png.h>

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

// Rows handed to libpng; with the fields below filled before the write starts, nothing the
// error jump returns to was changed after setjmp.
struct TPngJob
{
    const QImage *Image = nullptr;
    bool Alpha = false;
    TPngSettings Settings;
    QByteArray *Out = nullptr;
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
    // The picture's 32-bit pixels are B, G, R, A (or unused) bytes in memory on a
    // little-endian machine, A, R, G, B on a big-endian one.
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN)
        png_set_bgr(png);
    else if (job.Alpha)
        png_set_swap_alpha(png);
    if (!job.Alpha)
        png_set_filler(
            png, 0, Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? PNG_FILLER_AFTER : PNG_FILLER_BEFORE);
    for (png_uint_32 y = 0; y < height; ++y)
        png_write_row(png, image.constScanLine(int(y)));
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
    if (!Write({ &pixels, alpha, settings, &out }))
        return {};
    return out;
}
