// The one grammar of an IPv4 address text in the kit: four decimal numbers
// 0-255 separated by dots, no leading zeros (octal to some readers), no hex, no
// short forms ("1.2.3"). Module addresses add a ":port" to it, a port being a
// decimal number 1-65535 without leading zeros; where the port may be left out,
// what it then is and how a refusal reads are each caller's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvix::address {

// A decimal number of 1 to `max_digits` digits no greater than `max`, without
// a leading zero, at the start of `s`; advances `s` past it.
inline std::optional<uint32_t> take_number(std::string_view& s, size_t max_digits, uint32_t max) {
    size_t n = 0;
    uint32_t value = 0;
    while (n < s.size() && n < max_digits + 1 && s[n] >= '0' && s[n] <= '9') {
        value = value * 10 + static_cast<uint32_t>(s[n] - '0');
        ++n;
    }
    if (n == 0 || n > max_digits || value > max || (n > 1 && s[0] == '0')) return std::nullopt;
    s.remove_prefix(n);
    return value;
}

// A dotted quad at the start of `s`, its first number most significant; advances `s` past it.
inline std::optional<uint32_t> take_dotted_quad(std::string_view& s) {
    uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (s.empty() || s.front() != '.') return std::nullopt;
            s.remove_prefix(1);
        }
        auto octet = take_number(s, 3, 255);
        if (!octet) return std::nullopt;
        address = address << 8 | *octet;
    }
    return address;
}

// A port number 1-65535 at the start of `s`; advances `s` past it.
inline std::optional<uint16_t> take_port(std::string_view& s) {
    std::string_view rest = s;
    auto port = take_number(rest, 5, 65535);
    if (!port || *port == 0) return std::nullopt;
    s = rest;
    return static_cast<uint16_t>(*port);
}

// The whole text a dotted quad, nothing before or after it.
inline std::optional<uint32_t> parse_dotted_quad(std::string_view s) {
    auto address = take_dotted_quad(s);
    if (!address || !s.empty()) return std::nullopt;
    return address;
}

// The same for a NUL-terminated text; null is nothing.
inline std::optional<uint32_t> parse_dotted_quad(const char* text) {
    if (text == nullptr) return std::nullopt;
    return parse_dotted_quad(std::string_view(text));
}

// The whole text a port number, nothing before or after it.
inline std::optional<uint16_t> parse_port(std::string_view s) {
    auto port = take_port(s);
    if (!port || !s.empty()) return std::nullopt;
    return port;
}

}  // namespace tarvix::address
