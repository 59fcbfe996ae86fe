#include "core/json_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

namespace tarvix::gateway {

namespace {

// The short escapes JSON has, by ASCII byte; 0 where a byte has none.
constexpr std::array<char, 0x80> kShortEscape = [] {
    std::array<char, 0x80> table{};
    for (auto [byte, escape] :
         {std::pair{'\b', 'b'}, {'\t', 't'}, {'\n', 'n'}, {'\f', 'f'}, {'\r', 'r'}, {'"', '"'}, {'\\', '\\'}})
        table[static_cast<unsigned char>(byte)] = escape;
    return table;
}();

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// How a lead byte of UTF-8 goes on: the sequence's length and the range its second byte must
// fall in (narrower than 80..BF where that excludes overlong forms, surrogates and code
// points above U+10FFFF). A length of 0: no lead byte.
struct Lead {
    uint8_t length;
    uint8_t low;
    uint8_t high;
};

constexpr Lead lead_of(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
    if (c == 0xE0) return {3, 0xA0, 0xBF};
    if (c == 0xED) return {3, 0x80, 0x9F};
    if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
    if (c == 0xF0) return {4, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
    if (c == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    size_t i = 0;
    const size_t size = text.size();
    while (i < size) {
        // Runs of plain ASCII are copied whole.
        size_t run = i;
        while (run < size) {
            auto c = static_cast<unsigned char>(text[run]);
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
            ++run;
        }
        out.append(text.data() + i, run - i);
        i = run;
        if (i == size) break;
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (char escape = kShortEscape[c]; escape != 0) {
                out += '\\';
                out += escape;
            } else {
                const char code[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(code, sizeof code);
            }
            ++i;
            continue;
        }
        Lead lead = lead_of(c);
        if (lead.length == 0) {  // a byte no sequence starts with: replaced, and passed
            out += kReplacement;
            ++i;
            continue;
        }
        // The sequence's bytes as far as they are right; the first wrong one starts afresh.
        size_t end = i + 1;
        while (end < size && end < i + lead.length) {
            auto next = static_cast<unsigned char>(text[end]);
            bool fits = end == i + 1 ? next >= lead.low && next <= lead.high : (next & 0xC0) == 0x80;
            if (!fits) break;
            ++end;
        }
        if (end == i + lead.length) out.append(text.data() + i, lead.length);
        else out += kReplacement;  // cut short by a wrong byte or by the end of the text
        i = end;
    }
    out += '"';
}

void append_json_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // nlohmann's own formatter: its digits are not always the shortest std::to_chars would
    // give (about 4 values in 1000 differ), and the payloads must not change by a digit.
    char text[64];
    char* end = nlohmann::detail::to_chars(text, text + sizeof text, value);
    out.append(text, static_cast<size_t>(end - text));
}

void append_json_whole(std::string& out, int64_t value) {
    char text[24];
    auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

void append_json_whole(std::string& out, uint64_t value) {
    char text[24];
    auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

void append_json_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace tarvix::gateway
