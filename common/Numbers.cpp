/*
 * Writes and reads numbers through to_chars and from_chars, which ignore the locale. The writers
 * share one formatter over a stack buffer and differ only in the text they fill. The readers share
 * one template over UTF-16 or UTF-8, which checks the grammar, copies the number into plain ASCII
 * and leaves the conversion to from_chars.
 */
#include "common/Numbers.h"

#include <array>
#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

namespace {

// Wide enough for the largest double in fixed notation (309 digits, sign, point, six decimals).
using TDegreesBuffer = std::array<char, 330>;

// The returned view points into the caller's buffer, so it must be used while that buffer lives. A
// failed conversion gives an empty view.
std::string_view WriteDegrees(TDegreesBuffer &buffer, double value)
{
    const auto [end, error] = std::to_chars(
        buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 6);
    if (error != std::errc())
        return {};
    return std::string_view(buffer.data(), static_cast<size_t>(end - buffer.data()));
}

} // namespace

QString FormatDegrees(double value)
{
    TDegreesBuffer buffer;
    const std::string_view text = WriteDegrees(buffer, value);
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

void AppendDegrees(QByteArray &text, double value)
{
    TDegreesBuffer buffer;
    const std::string_view degrees = WriteDegrees(buffer, value);
    text.append(degrees.data(), static_cast<qsizetype>(degrees.size()));
}

void AppendDegrees(std::string &text, double value)
{
    TDegreesBuffer buffer;
    text.append(WriteDegrees(buffer, value));
}

namespace {

char16_t CodeOf(QChar c)
{
    return c.unicode();
}

// In UTF-8 no byte of a character beyond ASCII is below 0x80, so none passes for one of
// the grammar's characters.
char16_t CodeOf(char c)
{
    return static_cast<unsigned char>(c);
}

template<typename TText> std::optional<double> ReadNumberIn(TText text)
{
    const auto at = [&](qsizetype i) { return CodeOf(text[i]); };
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Only the space character is trimmed; a tab at either end makes the text fail.
    while (begin < end && at(begin) == u' ')
        ++begin;
    while (end > begin && at(end - 1) == u' ')
        --end;

    // Checked by hand so that from_chars sees only the grammar above, in ASCII.
    std::string ascii;
    ascii.reserve(static_cast<size_t>(end - begin));
    qsizetype i = begin;
    const auto isDigit
        = [&](qsizetype index) { return index < end && at(index) >= u'0' && at(index) <= u'9'; };
    // from_chars takes no leading "+", so the sign is checked here and only "-" is copied.
    if (i < end && (at(i) == u'+' || at(i) == u'-')) {
        if (at(i) == u'-')
            ascii.push_back('-');
        ++i;
    }
    // Counts digits on both sides of the point, so that "59." and ".9" pass while "." and "-"
    // alone do not.
    int mantissaDigits = 0;
    while (isDigit(i)) {
        ascii.push_back(static_cast<char>(at(i++)));
        ++mantissaDigits;
    }
    if (i < end && at(i) == u'.') {
        ascii.push_back('.');
        ++i;
        while (isDigit(i)) {
            ascii.push_back(static_cast<char>(at(i++)));
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0)
        return std::nullopt;
    if (i < end && (at(i) == u'e' || at(i) == u'E')) {
        ascii.push_back('e');
        ++i;
        if (i < end && (at(i) == u'+' || at(i) == u'-'))
            ascii.push_back(static_cast<char>(at(i++)));
        // An exponent without digits fails the whole text: from_chars alone would read "5e" as 5
        // and stop before the "e".
        if (!isDigit(i))
            return std::nullopt;
        while (isDigit(i))
            ascii.push_back(static_cast<char>(at(i++)));
    }
    // Whatever the grammar did not consume makes the text invalid: "1.2.3" stops at its second
    // point, "12 5" at the inner space.
    if (i != end)
        return std::nullopt;

    double value = 0;
    const auto [ptr, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    // A text that fits the grammar can still be out of range, such as "1e999", which from_chars
    // reports as an error.
    if (error != std::errc() || ptr != ascii.data() + ascii.size())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<double> ReadNumber(QStringView text)
{
    return ReadNumberIn(text);
}

std::optional<double> ReadNumber(QByteArrayView text)
{
    return ReadNumberIn(text);
}
