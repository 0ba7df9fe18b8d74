#include "common/Numbers.h"

#include <array>
#include <charconv>
#include <string>
#include <system_error>

QString FormatDegrees(double value)
{
    // Wide enough for the largest double in fixed notation (309 digits, sign, point, six decimals).
    std::array<char, 330> buffer {};
    const auto [end, error] = std::to_chars(
        buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 6);
    if (error != std::errc())
        return QString();
    return QString::fromLatin1(buffer.data(), end - buffer.data());
}

std::optional<double> ReadNumber(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    while (end > begin && text[end - 1] == u' ')
        --end;

    // Checked by hand so that from_chars sees only the grammar above, in ASCII.
    std::string ascii;
    ascii.reserve(static_cast<size_t>(end - begin));
    qsizetype i = begin;
    const auto isDigit
        = [&](qsizetype at) { return at < end && text[at] >= u'0' && text[at] <= u'9'; };
    if (i < end && (text[i] == u'+' || text[i] == u'-')) {
        if (text[i] == u'-')
            ascii.push_back('-');
        ++i;
    }
    int mantissaDigits = 0;
    while (isDigit(i)) {
        ascii.push_back(static_cast<char>(text[i++].unicode()));
        ++mantissaDigits;
    }
    if (i < end && text[i] == u'.') {
        ascii.push_back('.');
        ++i;
        while (isDigit(i)) {
            ascii.push_back(static_cast<char>(text[i++].unicode()));
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0)
        return std::nullopt;
    if (i < end && (text[i] == u'e' || text[i] == u'E')) {
        ascii.push_back('e');
        ++i;
        if (i < end && (text[i] == u'+' || text[i] == u'-'))
            ascii.push_back(static_cast<char>(text[i++].unicode()));
        if (!isDigit(i))
            return std::nullopt;
        while (isDigit(i))
            ascii.push_back(static_cast<char>(text[i++].unicode()));
    }
    if (i != end)
        return std::nullopt;

    double value = 0;
    const auto [ptr, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (error != std::errc() || ptr != ascii.data() + ascii.size())
        return std::nullopt;
    return value;
}
