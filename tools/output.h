// What a command prints: rows of named fields, as text for people or as CSV or
// JSON lines for scripts. Numbers are formatted here, never by the C library's
// locale-dependent printf, so that a decimal point is always '.'.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvix::tool {

enum class Format { Text, Csv, Json };

// One named value. Numbers and booleans keep their kind for JSON; CSV and text
// print `text` as it stands.
struct Field {
    enum class Kind { String, Number, Bool, Null };
    std::string key;
    std::string text;
    Kind kind = Kind::String;
};

Field str(std::string key, std::string_view value);
Field num(std::string key, double value, int decimals);
Field integer(std::string key, long long value);
Field flag(std::string key, bool value);
Field null(std::string key);

// `value` with `decimals` digits after a '.', whatever the locale.
std::string format_number(double value, int decimals);

struct Row {
    std::vector<Field> fields;
    std::string text;  // the line for people; empty: one "key: value" line per field
};

// Prints rows to standard output. Every row starts with the time of the last
// stamp() (UTC, ISO 8601 with milliseconds); CSV writes its header before the
// first row.
class Output {
public:
    explicit Output(Format format) : format_(format) { stamp(); }
    void stamp();
    const std::string& time() const { return time_; }
    void print(const Row& row);
    void flush();

private:
    Format format_;
    std::string time_;
    bool header_done_ = false;
};

}  // namespace tarvix::tool
