/*
 * Writes readings as CSV text, a row per channel, so a reading without channels leaves no row.
 * readings_csv puts the cells in the order of its header line; append_time fills the first two
 * columns from one millisecond count, and csv_text guards the module, channel and unit texts.
 */
#include "page/history_csv.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace tarvix::gateway {

namespace {

constexpr std::string_view kFormulaStarts = "=+-@\t\r";
constexpr std::string_view kQuoted = ",\"\r\n";

void append_time(std::string& out, std::chrono::system_clock::time_point time) {
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // Rounds down, as plain division would round towards zero before 1970: -1 ms gives second -1
    // and, below, 999 ms, so 23:59:59.999.
    std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ,", static_cast<int>(ms - int64_t{seconds} * 1000));
    out += text;
    char whole[24];
    auto [end, error] = std::to_chars(whole, whole + sizeof whole, ms);
    out.append(whole, end);
}

}  // namespace

std::string csv_text(std::string_view text) {
    bool formula = !text.empty() && kFormulaStarts.find(text.front()) != std::string_view::npos;
    if (!formula && text.find_first_of(kQuoted) == std::string_view::npos) return std::string(text);
    // Either way the cell ends with the closing quote below, and inner quotes are doubled: =1"2
    // becomes "'=1""2".
    std::string out = formula ? "\"'" : "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string readings_csv(const std::string& module, const std::vector<Reading>& readings) {
    std::string out = "time,unix_ms,module,channel,value,unit,quality,alarm\r\n";
    // Escaped once, since each row repeats it.
    std::string name = csv_text(module);
    for (const auto& reading : readings) {
        for (const auto& c : reading.channels) {
            append_time(out, reading.time);
            out += ',';
            out += name;
            out += ',';
            out += csv_text(c.name);
            out += ',';
            // Any other quality leaves the cell empty but keeps its commas, so the columns stay
            // aligned.
            if (c.quality == Quality::Good) {
                // Numbers as numbers: the shortest text that reads back as the same double.
                char number[32];
                auto [end, error] = std::to_chars(number, number + sizeof number, c.value);
                if (error == std::errc()) out.append(number, end);
            }
            out += ',';
            out += csv_text(c.unit);
            out += ',';
            out += quality_name(c.quality);
            out += ',';
            out += alarm_name(c.alarm);
            out += "\r\n";
        }
    }
    return out;
}

}  // namespace tarvix::gateway
