#include "service/QueryString.h"

#include <QStringDecoder>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<QString> ReadUtf8(const std::string &bytes)
{
    // Stateless so that a truncated sequence at the end counts as an error; a leading
    // byte-order mark is kept as a character instead of vanishing.
    QStringDecoder decoder(QStringDecoder::Utf8,
        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

std::optional<std::string> DecodeQueryComponent(std::string_view component)
{
    std::string bytes;
    bytes.reserve(component.size());
    for (std::size_t i = 0; i < component.size(); ++i) {
        const char c = component[i];
        if (c == '+') {
            bytes.push_back(' ');
        } else if (c == '%') {
            if (i + 2 >= component.size())
                return std::nullopt;
            const int high = HexValue(component[i + 1]);
            const int low = HexValue(component[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            bytes.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            bytes.push_back(c);
        }
    }
    return bytes;
}

TQueryParameters TQueryParameters::Parse(std::string_view rawQuery)
{
    if (rawQuery.size() > MaxQueryLength)
        throw EBadRequest(u"query string too long (at most %1 bytes)"_s.arg(MaxQueryLength));

    TQueryParameters parameters;
    std::size_t start = 0;
    while (start <= rawQuery.size()) {
        std::size_t end = rawQuery.find('&', start);
        if (end == std::string_view::npos)
            end = rawQuery.size();
        const std::string_view item = rawQuery.substr(start, end - start);
        start = end + 1;
        if (item.empty())
            continue;

        const std::size_t equals = item.find('=');
        const std::string_view rawName = item.substr(0, equals);
        const std::string_view rawValue
            = equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
        const auto name = DecodeQueryComponent(rawName);
        const auto value = DecodeQueryComponent(rawValue);
        if (!name || !value)
            throw EBadRequest(u"malformed percent-encoding in the query string"_s);
        const auto text = ReadUtf8(*value);
        if (!ReadUtf8(*name) || !text)
            throw EBadRequest(u"query string is not valid UTF-8"_s);
        parameters.FItems.emplace_back(*name, *text);
    }
    return parameters;
}

std::optional<QString> TQueryParameters::Value(std::string_view name) const
{
    for (const auto &[itemName, value] : FItems)
        if (itemName == name)
            return value;
    return std::nullopt;
}

std::string MaskedTarget(std::string_view target)
{
    std::string masked;
    const std::size_t question = target.find('?');
    std::string_view path = target.substr(0, question);
    masked.append(path);
    if (question != std::string_view::npos) {
        masked.push_back('?');
        std::string_view query = target.substr(question + 1);
        bool first = true;
        while (true) {
            const std::size_t end = query.find('&');
            const std::string_view item = query.substr(0, end);
            if (!first)
                masked.push_back('&');
            first = false;
            const std::size_t equals = item.find('=');
            const std::string_view rawName = item.substr(0, equals);
            // Judged on the decoded name, so that "k%65y=" is masked too.
            const auto name = DecodeQueryComponent(rawName);
            if (equals != std::string_view::npos && name && EqualsIgnoringAsciiCase(*name, "key")) {
                masked.append(rawName);
                masked.append("=***");
            } else {
                masked.append(item);
            }
            if (end == std::string_view::npos)
                break;
            query.remove_prefix(end + 1);
        }
    }

    std::string printable;
    printable.reserve(masked.size());
    for (const char c : masked) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f || c == '\\') {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            printable.append(escape);
        } else {
            printable.push_back(c);
        }
    }
    return printable;
}
