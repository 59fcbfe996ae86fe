#include "address.h"

#include <string_view>

namespace tarvix::component {
namespace {

// A decimal number of 1..max_digits digits no greater than max; advances `s`.
std::optional<uint32_t> take_number(std::string_view& s, size_t max_digits, uint32_t max) {
    size_t n = 0;
    uint32_t value = 0;
    while (n < s.size() && n < max_digits + 1 && s[n] >= '0' && s[n] <= '9') {
        value = value * 10 + static_cast<uint32_t>(s[n] - '0');
        ++n;
    }
    // "010" would be octal to some parsers and decimal to others: refuse it.
    if (n == 0 || n > max_digits || value > max || (n > 1 && s[0] == '0')) return std::nullopt;
    s.remove_prefix(n);
    return value;
}

}  // namespace

std::optional<Endpoint> parse_address(const char* text) {
    if (text == nullptr) return std::nullopt;
    std::string_view s(text);
    Endpoint ep;
    ep.host.clear();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (s.empty() || s.front() != '.') return std::nullopt;
            s.remove_prefix(1);
        }
        auto octet = take_number(s, 3, 255);
        if (!octet) return std::nullopt;
        if (i > 0) ep.host += '.';
        ep.host += std::to_string(*octet);
    }
    if (!s.empty()) {
        if (s.front() != ':') return std::nullopt;
        s.remove_prefix(1);
        auto port = take_number(s, 5, 65535);
        if (!port || *port == 0 || !s.empty()) return std::nullopt;
        ep.port = static_cast<uint16_t>(*port);
    }
    return ep;
}

}  // namespace tarvix::component
