#pragma once

#include "common/RavelinError.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A request the service refuses with HTTP 400; the message is the one-line reason.
class EBadRequest : public ERavelinError
{
public:
    using ERavelinError::ERavelinError;
};

// The longest query string the service reads; longer ones are refused before parsing.
constexpr std::size_t MaxQueryLength = 4096;

// The parameters of a query string, decoded as a browser form encodes them ("+" is a
// space, %XX a byte) and read as UTF-8, in the order they came.
class TQueryParameters
{
public:
    // Raises EBadRequest for an over-long query, a "%" without two hex digits after it
    // and a name or value that is not UTF-8.
    static TQueryParameters Parse(std::string_view rawQuery);

    // The value of the first parameter of that name (case counting), if there is one.
    std::optional<QString> Value(std::string_view name) const;
    // The parameters but those named leaveOut, by name (repeated names in the order they
    // came), as one text: queries that read the same give the same text.
    std::string Normalised(std::string_view leaveOut) const;

private:
    std::vector<std::pair<std::string, QString>> FItems;
};

// The bytes a query component stands for, or nothing when a "%" is malformed.
std::optional<std::string> DecodeQueryComponent(std::string_view component);

// The request target as the access log shows it: after any "?", "&" or ";", the value
// of every parameter whose decoded name might be read as "key", and whatever does not
// decode, replaced by "***"; bytes outside printable ASCII written as \xNN.
std::string MaskedTarget(std::string_view target);
