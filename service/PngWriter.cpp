#include "service/PngWriter.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <libdeflate.h>
#include <memory>
#include <vector>

namespace {

using TBytes = std::vector<unsigned char>;

// Four bytes, the most significant first.
void PutBigEndian(std::uint32_t value, unsigned char *out)
{
    // Qt's byte swap is not the single instruction that the compiler's is.
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN)
        value = __builtin_bswap32(value);
    std::memcpy(out, &value, sizeof value);
}

// One row of the picture's 32-bit pixels as PNG samples: R, G, B and, with alpha, A. Each
// pixel is stored as four bytes, so without alpha one byte past the row is written too.
void SampleRow(const QRgb *pixels, int width, bool alpha, unsigned char *out)
{
    if (alpha) {
        for (int x = 0; x < width; ++x, out += 4) {
            const QRgb pixel = pixels[x];
            PutBigEndian((pixel << 8) | (pixel >> 24), out);
        }
        return;
    }
    for (int x = 0; x < width; ++x, out += 3)
        PutBigEndian(pixels[x] << 8, out);
}

int PaethPredictor(int left, int up, int upLeft)
{
    const int estimate = left + up - upLeft;
    const int toLeft = std::abs(estimate - left);
    const int toUp = std::abs(estimate - up);
    const int toUpLeft = std::abs(estimate - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft)
        return left;
    return toUp <= toUpLeft ? up : upLeft;
}

// The row's samples as the filter sends them; `previous` is the row above (zeros for the
// first), `channels` the bytes of one pixel. The first pixel has no left neighbours.
void FilterRow(TPngSettings::TFilter filter, const unsigned char *row,
    const unsigned char *previous, std::size_t length, std::size_t channels, unsigned char *out)
{
    const auto put = [&](auto predict) {
        for (std::size_t i = 0; i < channels && i < length; ++i)
            out[i] = static_cast<unsigned char>(row[i] - predict(0, previous[i], 0));
        for (std::size_t i = channels; i < length; ++i)
            out[i] = static_cast<unsigned char>(
                row[i] - predict(row[i - channels], previous[i], previous[i - channels]));
    };
    switch (filter) {
    case TPngSettings::Sub:
        put([](int left, int, int) { return left; });
        return;
    case TPngSettings::Up:
        put([](int, int up, int) { return up; });
        return;
    case TPngSettings::Average:
        put([](int left, int up, int) { return (left + up) / 2; });
        return;
    case TPngSettings::Paeth:
        put(PaethPredictor);
        return;
    case TPngSettings::None:
    case TPngSettings::Adaptive:
        break;
    }
    std::memcpy(out, row, length);
}

// The filter whose output, read as signed bytes, has the smallest sum of magnitudes: the
// heuristic of the PNG specification that libpng's adaptive choice uses.
void FilterRowAdaptively(const unsigned char *row, const unsigned char *previous,
    std::size_t length, std::size_t channels, unsigned char *out, TBytes &trial)
{
    trial.resize(length);
    long best = -1;
    for (const auto filter : { TPngSettings::None, TPngSettings::Sub, TPngSettings::Up,
             TPngSettings::Average, TPngSettings::Paeth }) {
        FilterRow(filter, row, previous, length, channels, trial.data());
        long sum = 0;
        for (const unsigned char byte : trial)
            sum += std::abs(static_cast<int>(static_cast<signed char>(byte)));
        if (best < 0 || sum < best) {
            best = sum;
            out[-1] = static_cast<unsigned char>(filter);
            std::memcpy(out, trial.data(), length);
        }
    }
}

// The image data before compression: each row its filter's type byte, then its bytes; one
// byte of room after the last (see SampleRow). Not cleared first: every byte is written.
struct TRows
{
    std::unique_ptr<unsigned char[]> Data;
    std::size_t Size = 0;
};

TRows FilteredRows(const QImage &pixels, bool alpha, TPngSettings::TFilter filter)
{
    const int width = pixels.width();
    const std::size_t channels = alpha ? 4 : 3;
    const std::size_t length = std::size_t(width) * channels;
    TRows rows { std::make_unique_for_overwrite<unsigned char[]>(
                     (length + 1) * std::size_t(pixels.height()) + 1),
        (length + 1) * std::size_t(pixels.height()) };
    TBytes previous(length + 1, 0);
    TBytes row(length + 1);
    TBytes trial;
    for (int y = 0; y < pixels.height(); ++y) {
        unsigned char *out = rows.Data.get() + (length + 1) * std::size_t(y);
        const auto *source = reinterpret_cast<const QRgb *>(pixels.constScanLine(y));
        if (filter == TPngSettings::None) {
            out[0] = 0;
            SampleRow(source, width, alpha, out + 1);
            continue;
        }
        SampleRow(source, width, alpha, row.data());
        if (filter == TPngSettings::Adaptive) {
            FilterRowAdaptively(row.data(), previous.data(), length, channels, out + 1, trial);
        } else {
            out[0] = static_cast<unsigned char>(filter);
            FilterRow(filter, row.data(), previous.data(), length, channels, out + 1);
        }
        row.swap(previous);
    }
    return rows;
}

// A chunk around data already in place: its length before the type, its CRC after the data.
// `chunk` points at the length field; the type and data follow it.
void CloseChunk(unsigned char *chunk, std::uint32_t dataLength)
{
    PutBigEndian(dataLength, chunk);
    const auto crc = static_cast<std::uint32_t>(libdeflate_crc32(0, chunk + 4, dataLength + 4));
    PutBigEndian(crc, chunk + 8 + dataLength);
}

struct TCompressorFree
{
    void operator()(libdeflate_compressor *compressor) const
    {
        libdeflate_free_compressor(compressor);
    }
};

constexpr std::size_t ChunkOverhead = 12; // length, type, CRC
constexpr std::uint32_t MaxChunkData = 0x7fffffff;
constexpr unsigned char Signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };

} // namespace

QByteArray EncodePng(const QImage &image, const TPngSettings &settings)
{
    if (image.isNull())
        return {};
    const bool alpha = image.hasAlphaChannel();
    // PNG holds straight (not premultiplied) alpha.
    const QImage pixels
        = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const TRows rows = FilteredRows(pixels, alpha, settings.Filter);

    const std::unique_ptr<libdeflate_compressor, TCompressorFree> compressor(
        libdeflate_alloc_compressor(std::clamp(settings.Level, 0, 12)));
    if (!compressor)
        return {};
    // Deflated straight into the one IDAT chunk, then cut to what it took.
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), rows.Size);
    if (bound > MaxChunkData)
        return {};
    const std::size_t idat = sizeof Signature + ChunkOverhead + 13;
    QByteArray out;
    out.resize(qsizetype(idat + ChunkOverhead + bound + ChunkOverhead));
    auto *start = reinterpret_cast<unsigned char *>(out.data());
    const std::size_t deflated = libdeflate_zlib_compress(
        compressor.get(), rows.Data.get(), rows.Size, start + idat + 8, bound);
    if (deflated == 0)
        return {};

    unsigned char *at = start;
    std::memcpy(at, Signature, sizeof Signature);
    at += sizeof Signature;

    std::memcpy(at + 4, "IHDR", 4);
    PutBigEndian(std::uint32_t(pixels.width()), at + 8);
    PutBigEndian(std::uint32_t(pixels.height()), at + 12);
    at[16] = 8; // bits per sample
    at[17] = alpha ? 6 : 2; // RGBA or RGB
    at[18] = 0; // deflate
    at[19] = 0; // adaptive filtering, the one method
    at[20] = 0; // not interlaced
    CloseChunk(at, 13);
    at += ChunkOverhead + 13;

    std::memcpy(at + 4, "IDAT", 4);
    CloseChunk(at, std::uint32_t(deflated));
    at += ChunkOverhead + deflated;

    std::memcpy(at + 4, "IEND", 4);
    CloseChunk(at, 0);
    out.resize(qsizetype(at + ChunkOverhead - start));
    out.squeeze();
    return out;
}
