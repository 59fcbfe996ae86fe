/*
 * Parses "a.b.c.d:port" or "a.b.c.d:first-last" into an address and an inclusive port range. Both
 * halves use one strict number reader, and every refusal comes back as an empty optional.
 */
#include "address.h"

#include <charconv>

namespace tarvix::gateway {

namespace {

// A decimal number without sign or leading zeros in 0..max over the whole of `text`.
std::optional<unsigned> decimal(std::string_view text, unsigned max) {
    // Five digits are enough for 65535 and cannot overflow the value. "0" passes, "01" does not.
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

bool dotted_quad(std::string_view text) {
    for (int part = 0; part < 4; ++part) {
        // The fourth part takes all that is left, so "1.2.3.4.5" fails on "4.5".
        size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos || !decimal(text.substr(0, dot), 255)) return false;
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return text.empty();
}

}  // namespace

std::optional<AddressRange> parse_address_range(const std::string& text) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || !dotted_quad(std::string_view(text).substr(0, colon))) return std::nullopt;
    std::string_view ports = std::string_view(text).substr(colon + 1);
    size_t dash = ports.find('-');
    auto first = decimal(ports.substr(0, dash), 65535);
    // A single port is a range of one: "502" gives 502 to 502, while "502-500" and port 0 are
    // refused below.
    auto last = dash == std::string_view::npos ? first : decimal(ports.substr(dash + 1), 65535);
    if (!first || !last || *first == 0 || *last < *first) return std::nullopt;
    return AddressRange{text.substr(0, colon), *first, *last};
}

}  // namespace tarvix::gateway
