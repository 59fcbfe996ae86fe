/*
 * Turns named values into rows and writes them to standard output. The small constructors build
 * Fields whose text is formatted up front and whose kind later decides how JSON shows it.
 * Output::print puts the last stamped time before a row's fields, renders them in the chosen
 * format and passes one finished string to write_out, which throws OutputError when it cannot be
 * written. Output remembers the time and whether the CSV header is out, so a caller that wants a
 * fresh time calls stamp() before print().
 */
#include "rows.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tarvix::tool {
namespace {

// Tested as unsigned, bytes from 0x80 up are not mistaken for control characters where char is
// signed, so UTF-8 such as "°C" passes unchanged.
std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string json_value(const Field& f) {
    // Ready-made JSON wins over kind and text. Numbers and booleans go out bare, so their text
    // must already be valid JSON.
    if (!f.json.empty()) return f.json;
    switch (f.kind) {
        case Field::Kind::Number:
        case Field::Kind::Bool: return f.text;
        case Field::Kind::Null: return "null";
        case Field::Kind::String: break;
    }
    return json_string(f.text);
}

// Quoted only where a reader would split or trim it otherwise.
std::string csv_value(std::string_view s) {
    if (s.find_first_of(",\"\r\n") == std::string_view::npos && (s.empty() || (s.front() != ' ' && s.back() != ' ')))
        return std::string(s);
    std::string out = "\"";
    for (char c : s) {
        // A quote inside a quoted value is doubled: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

struct UnitDecimals {
    std::string_view unit;
    int decimals;
};

// clang-format off
constexpr UnitDecimals kUnitDecimals[] = {
    {.unit = "V", .decimals = 3},  {.unit = "mA", .decimals = 3}, {.unit = "mV", .decimals = 1},
    {.unit = "°C", .decimals = 1}, {.unit = "Ohm", .decimals = 1}, {.unit = "", .decimals = 0},
    {.unit = "counts", .decimals = 0},
};
// clang-format on

}  // namespace

int decimals_of(std::string_view unit) {
    for (const UnitDecimals& u : kUnitDecimals)
        if (u.unit == unit) return u.decimals;
    // A unit missing from the table gets three decimals, whereas the empty unit is listed and gets
    // none.
    return 3;
}

Field str(std::string key, std::string_view value) { return {std::move(key), std::string(value), Field::Kind::String}; }

Field num(std::string key, double value, int decimals) {
    return {std::move(key), format_number(value, decimals), Field::Kind::Number};
}

Field integer(std::string key, long long value) { return {std::move(key), std::to_string(value), Field::Kind::Number}; }

Field flag(std::string key, bool value) { return {std::move(key), value ? "true" : "false", Field::Kind::Bool}; }

Field null(std::string key) { return {std::move(key), "", Field::Kind::Null}; }

Field quantity(std::string key, double value, std::string_view unit) {
    Field f = num(std::move(key), value, decimals_of(unit));
    f.unit = unit;
    return f;
}

std::string format_number(double value, int decimals) {
    // NaN and infinity have no JSON form; the word null keeps a Number field valid there.
    if (!std::isfinite(value)) return "null";
    if (value == 0.0) value = 0.0;  // no "-0.0"
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // Fixed notation writes every digit, so a value such as 1e70 overflows the 64 characters and
    // also becomes "null".
    if (ec != std::errc()) return "null";
    std::string text(buffer, end);
    // A small negative can round to zero: -0.04 with one decimal gives "-0.0", which loses its
    // sign here, while "-0.1" keeps it.
    if (text.find_first_not_of("-0.") == std::string::npos && text.front() == '-') text.erase(0, 1);
    return text;
}

// Rows printed between two calls share one time.
void Output::stamp() {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    time_ = buffer;
}

void Output::print(const Row& row) {
    std::vector<Field> fields;
    fields.reserve(row.fields.size() + 1);
    fields.push_back(str("time", time_));
    fields.insert(fields.end(), row.fields.begin(), row.fields.end());
    std::string line;
    switch (format_) {
        case Format::Text:
            if (!row.text.empty()) {
                line = row.text + "\n";
                break;
            }
            // Starts at 1 to leave out the time, which only CSV and JSON show.
            for (size_t i = 1; i < fields.size(); ++i)
                line += fields[i].key + ": " + (fields[i].kind == Field::Kind::Null ? "-" : fields[i].text) +
                        (fields[i].unit.empty() ? "" : " " + fields[i].unit) + "\n";
            break;
        case Format::Csv:
            // The header takes its names from the first row alone, so later rows need the same
            // keys in the same order.
            if (!header_done_) {
                for (size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + csv_value(fields[i].key);
                line += "\n";
                header_done_ = true;
            }
            for (size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + csv_value(fields[i].text);
            line += "\n";
            break;
        case Format::Json:
            line = "{";
            for (size_t i = 0; i < fields.size(); ++i)
                line += (i ? "," : "") + json_string(fields[i].key) + ":" + json_value(fields[i]);
            line += "}\n";
            break;
    }
    write_out(line);
}

void Output::note(std::string_view text) {
    if (format_ == Format::Text) write_out(std::string(text) + "\n");
}

// After a short write the flush is skipped, so errno still belongs to the call that failed.
void write_out(std::string_view text) {
    // Flushed at once: a reader of a log sees each row as it is taken, and a
    // full disk is noticed at the row that is lost.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        throw OutputError{std::strerror(errno)};
}

}  // namespace tarvix::tool
