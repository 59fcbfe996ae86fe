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
// `unit` follows the value in text for people; `json` (when not empty) is the
// value as JSON, for arrays.
struct Field {
    enum class Kind { String, Number, Bool, Null };
    std::string key;
    std::string text;
    Kind kind = Kind::String;
    std::string unit = "";
    std::string json = "";
};

Field str(std::string key, std::string_view value);
Field num(std::string key, double value, int decimals);
Field integer(std::string key, long long value);
Field flag(std::string key, bool value);
Field null(std::string key);
// A number in `unit` (shown after it in text).
Field quantity(std::string key, double value, std::string_view unit);

// Digits after the point for a value in `unit`: the module's resolution.
int decimals_of(std::string_view unit);

// `value` with `decimals` digits after a '.', whatever the locale.
std::string format_number(double value, int decimals);

struct Row {
    std::vector<Field> fields;
    std::string text;  // the line for people; empty: one "key: value" line per field
};

// Standard output could not be written (a full disk, a closed file); the
// command ends with this message and exit status 1.
struct OutputError {
    std::string reason;
};

// Writes `text` to standard output and flushes it; throws OutputError.
void write_out(std::string_view text);

// Prints rows to standard output, each written out and checked at once. Every row starts with the time of the last
// stamp() (UTC, ISO 8601 with milliseconds); CSV writes its header before the
// first row.
class Output {
public:
    explicit Output(Format format) : format_(format) { stamp(); }
    void stamp();
    const std::string& time() const { return time_; }
    void print(const Row& row);
    // A line for people only ("nothing to change"): written in text, left out
    // of CSV and JSON, where no row says the same.
    void note(std::string_view text);
    // Whether the rows come from more than one module.
    void set_several(bool several) { several_ = several; }
    bool several() const { return several_; }

private:
    Format format_;
    std::string time_;
    bool header_done_ = false;
    bool several_ = false;
};

}  // namespace tarvix::tool
