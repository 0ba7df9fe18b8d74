/*
 * Turns a raw query string into decoded, checked parameters, and a request target into a line fit
 * for the access log. Parse splits on the raw separators first and decodes each name and value
 * afterwards, so an encoded "&" or "=" stays inside its value. Names are kept as bytes and values
 * as text, in arrival order, to be looked up by name or joined into one normalised text. The log
 * path shares the component decoder, but masks what does not decode where Parse refuses the
 * request.
 */
#include "service/QueryString.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// The value of one hex digit in either case; -1 for any other character, which the component
// decoder takes as a malformed escape.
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
    // The decoder does its work when its result becomes a QString, so the error flag can be read
    // only after the line above. Invalid bytes do not stop it; without this check they would pass
    // as replacement characters.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// A parameter name that some reader might take for "key": judged on the decoded name
// with everything but letters and digits left out ("k%65y", "key+", "%20key", "key%00",
// "KEY[]"), and any name that does not decode.
bool MaySpellKey(std::string_view rawName)
{
    const auto name = DecodeQueryComponent(rawName);
    if (!name)
        return true;
    // Digits stay in, so "key2" does not match, while spaces, brackets, NULs and bytes above ASCII
    // drop out.
    std::string letters;
    for (const char c : *name) {
        if (c >= 'A' && c <= 'Z')
            letters.push_back(char(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            letters.push_back(c);
    }
    return letters == "key";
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
            // Both digits must be there: "%4" has size 2, and 0 + 2 >= 2 refuses it, while "%41"
            // passes and gives 4 * 16 + 1 = 65, an "A".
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
    // After the last item start is size + 1, which ends the loop; an empty query makes one turn
    // with an empty item and gives no parameters.
    while (start <= rawQuery.size()) {
        std::size_t end = rawQuery.find('&', start);
        if (end == std::string_view::npos)
            end = rawQuery.size();
        const std::string_view item = rawQuery.substr(start, end - start);
        start = end + 1;
        if (item.empty())
            continue;

        // Only the first "=" divides: "a=b=c" has the value "b=c", and a bare "a" has an empty
        // one.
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

std::string TQueryParameters::Normalised(std::string_view leaveOut) const
{
    std::vector<const std::pair<std::string, QString> *> items;
    for (const auto &item : FItems)
        if (item.first != leaveOut)
            items.push_back(&item);
    // Stable, because Value returns the first of repeated names: "a=1&a=2" and "a=2&a=1" read
    // differently and must not share a text.
    std::stable_sort(items.begin(), items.end(),
        [](const auto *a, const auto *b) { return a->first < b->first; });
    // Names and values are NUL-free only by chance: their lengths keep them apart.
    std::string text;
    // "b=2&a=1" gives "1:a1:11:b1:2"; the lengths count UTF-8 bytes, not characters.
    for (const auto *item : items) {
        const QByteArray value = item->second.toUtf8();
        text += std::to_string(item->first.size()) + ':' + item->first
            + std::to_string(value.size()) + ':' + value.toStdString();
    }
    return text;
}

std::string MaskedTarget(std::string_view target)
{
    // Every '?', '&' or ';' may start a parameter, for whatever reads the target after
    // us; the first piece is the path.
    std::string masked;
    std::size_t start = 0;
    bool path = true;
    while (start <= target.size()) {
        // npos is the largest size_t, so min turns "no further separator" into the end of the
        // target.
        const std::size_t end = std::min(target.find_first_of("?&;", start), target.size());
        const std::string_view item = target.substr(start, end - start);
        const std::size_t equals = item.find('=');
        if (path) {
            masked.append(item);
        } else if (equals == std::string_view::npos) {
            masked.append(DecodeQueryComponent(item) ? item : "***");
        } else if (MaySpellKey(item.substr(0, equals))
            || !DecodeQueryComponent(item.substr(equals + 1))) {
            // The name stays readable and only the value is hidden: "/staticmap?key=abc&size=1x1"
            // becomes "/staticmap?key=***&size=1x1".
            masked.append(item.substr(0, equals + 1));
            masked.append("***");
        } else {
            masked.append(item);
        }
        path = false;
        if (end < target.size())
            masked.push_back(target[end]);
        start = end + 1;
    }

    std::string printable;
    printable.reserve(masked.size());
    for (const char c : masked) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, as \x5C, so a literal "\x0A" in the target cannot be
        // mistaken for an escaped line feed.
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
