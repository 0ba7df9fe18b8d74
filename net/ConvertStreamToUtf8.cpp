#include "net/ConvertStreamToUtf8.h"

#include "common/RavelinError.h"
#include "net/ServiceSettings.h"

#include <QByteArrayView>

#include <algorithm>
#include <cerrno>
#include <iconv.h>

using namespace Qt::StringLiterals;

namespace {

bool StartsWithByteOrderMark(QByteArrayView bytes)
{
    // UTF-8, UTF-16 in either order; the UTF-32 marks begin with the UTF-16 ones.
    return bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE")
        || bytes.startsWith("\xFE\xFF");
}

bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A document in UTF-16 without a mark starts with "<?" in two-byte units; XML requires
// it to name its encoding, which the parser then reads.
bool IsUnmarkedUtf16(QByteArrayView bytes)
{
    return bytes.startsWith(QByteArrayView("<\0?\0", 4))
        || bytes.startsWith(QByteArrayView("\0<\0?", 4));
}

class TIconv
{
public:
    TIconv(const char *to, const char *from)
        : FHandle(iconv_open(to, from))
    { }
    ~TIconv()
    {
        if (IsOpen())
            iconv_close(FHandle);
    }
    TIconv(const TIconv &) = delete;
    TIconv &operator=(const TIconv &) = delete;

    bool IsOpen() const noexcept { return FHandle != reinterpret_cast<iconv_t>(-1); }
    iconv_t Handle() const noexcept { return FHandle; }

private:
    iconv_t FHandle;
};

} // namespace

QByteArray DeclaredEncoding(QByteArrayView bytes)
{
    if (!bytes.startsWith("<?xml") || bytes.size() < 6 || !IsXmlSpace(bytes[5]))
        return QByteArray();
    const qsizetype close = bytes.indexOf("?>");
    const QByteArrayView declaration = bytes.first(close < 0 ? bytes.size() : close);
    for (qsizetype at = declaration.indexOf("encoding"); at >= 0;
         at = declaration.indexOf("encoding", at + 1)) {
        if (!IsXmlSpace(declaration[at - 1]))
            continue;
        qsizetype i = at + 8;
        while (i < declaration.size() && IsXmlSpace(declaration[i]))
            ++i;
        if (i >= declaration.size() || declaration[i] != '=')
            continue;
        ++i;
        while (i < declaration.size() && IsXmlSpace(declaration[i]))
            ++i;
        if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\''))
            return QByteArray();
        const qsizetype valueEnd = declaration.indexOf(declaration[i], i + 1);
        if (valueEnd < 0)
            return QByteArray();
        return declaration.sliced(i + 1, valueEnd - i - 1).toByteArray();
    }
    return QByteArray();
}

QByteArray ConvertCodepageToUtf8(const QByteArray &bytes, const QByteArray &codepage)
{
    const TIconv converter("UTF-8", codepage.constData());
    if (!converter.IsOpen())
        throw ERavelinError(u"Unknown code page: "_s + QString::fromLatin1(codepage));

    static constexpr char Replacement[] = "\xEF\xBF\xBD";
    QByteArray result;
    // Every byte of an 8-bit code page takes at most three bytes in UTF-8.
    result.resize(bytes.size() * 3 + 16);
    char *in = const_cast<char *>(bytes.constData());
    size_t inLeft = static_cast<size_t>(bytes.size());
    qsizetype written = 0;
    while (inLeft > 0) {
        char *out = result.data() + written;
        size_t outLeft = static_cast<size_t>(result.size() - written);
        const size_t done = iconv(converter.Handle(), &in, &inLeft, &out, &outLeft);
        written = out - result.data();
        if (done != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            result.resize(result.size() * 2);
            continue;
        }
        // An undefined byte, or a sequence cut off at the end: one replacement, go on.
        if (result.size() - written < 3)
            result.resize(result.size() * 2);
        std::copy_n(Replacement, 3, result.data() + written);
        written += 3;
        ++in;
        --inLeft;
    }
    result.truncate(written);
    return result;
}

namespace {

// Servers that send a legacy code page often declare UTF-8 all the same; such a
// declaration is trusted only when the bytes bear it out. Any other declaration is the
// parser's to read.
bool DeclaresOtherThanUtf8(QByteArrayView bytes)
{
    const QByteArray declared = DeclaredEncoding(bytes).toLower();
    return !declared.isEmpty() && declared != "utf-8" && declared != "utf8";
}

} // namespace

void ConvertStreamToUtf8(TMemoryStream &stream)
{
    const QByteArray &bytes = stream.Bytes();
    if (StartsWithByteOrderMark(bytes) || IsUnmarkedUtf16(bytes) || bytes.isValidUtf8()
        || DeclaresOtherThanUtf8(bytes)) {
        stream.Seek(stream.Size());
        return;
    }
    stream.Assign(ConvertCodepageToUtf8(bytes, ServiceSettings().LegacyCodepage));
}
