#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>
#include <string>

// Number texts of the program, independent of the user's locale: "." is the decimal
// separator everywhere and there are no thousands separators.

// The "%.6f" form: six decimals, a leading "-" for negative values.
QString FormatDegrees(double value);
// The same, appended to text.
void AppendDegrees(QByteArray &text, double value);
void AppendDegrees(std::string &text, double value);

// Reads the one number grammar that every number text of the program follows:
// optional spaces, an optional "+" or "-", digits with at most one "." among them
// ("59.9", "59.", ".9"), an optional exponent ("e" or "E", optional sign, digits),
// optional spaces, end. Anything else, and a value out of the range of a double,
// gives no value.
std::optional<double> ReadNumber(QStringView text);
// The same over UTF-8 bytes.
std::optional<double> ReadNumber(QByteArrayView text);
