// Numbers as the operator sees and types them, in the user's locale.
#pragma once

#include <QString>
#include <optional>

namespace tarvix::demo {

// Two decimals with the locale's separator: 2.5 -> "2.50" (or "2,50").
QString fixed2(double value);
// Up to 15 significant digits, no trailing zeros: 2.5 -> "2.5", 10.0 -> "10".
QString general(double value);
// The number that the text starts with (after blanks), read up to where the number
// ends, with '.' or ',' as the decimal separator: " 3.7x" -> 3.7, "2,50" -> 2.5.
// Text with no number at its start (empty, blanks, letters) gives nothing.
std::optional<double> read_number(const QString& text);

// The message for text that read_number turns down.
inline const char* const kNotANumber = "Please input a number!";

}  // namespace tarvix::demo
