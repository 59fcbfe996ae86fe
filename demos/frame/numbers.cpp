/*
 * Turns doubles into display text and typed text back into doubles. Output follows the user's
 * locale, while input is brought to a point as separator and parsed without the locale.
 */
#include "numbers.h"

#include <QLocale>
#include <cctype>
#include <charconv>
#include <string>

namespace tarvix::demo {
namespace {

QLocale user_locale() {
    QLocale locale;
    // With separators, 1234.5 could show as "1,234.50", which read_number would take for 1.234.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

QString fixed2(double value) { return user_locale().toString(value, 'f', 2); }

QString general(double value) { return user_locale().toString(value, 'g', 15); }

std::optional<double> read_number(const QString& text) {
    std::string s = text.toStdString();
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    // from_chars accepts no leading plus, so the sign is taken off first and applied at the end.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::string rest = s.substr(i);
    // Either separator reads as the point; a second one ends the number.
    for (char& c : rest)
        if (c == ',') c = '.';
    bool starts_number = !rest.empty() && (digit(rest[0]) || (rest[0] == '.' && rest.size() > 1 && digit(rest[1])));
    if (!starts_number) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc()) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace tarvix::demo
