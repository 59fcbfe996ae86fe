/*
 * Reads an address from front to back, each step shortening the view, so that text left over at
 * the end gives the input away as malformed.
 */
#include "config/address.h"

#include <string_view>

#include "dotted_quad.h"

namespace tarvix::gateway {

std::optional<AddressRange> parse_address_range(const std::string& text) {
    std::string_view s = text;
    if (!address::take_dotted_quad(s) || !s.starts_with(':')) return std::nullopt;
    size_t host_size = text.size() - s.size();
    s.remove_prefix(1);
    auto first = address::take_port(s);
    // A single port is a range of one.
    auto last = first;
    if (s.starts_with('-')) {
        s.remove_prefix(1);
        last = address::take_port(s);
    }
    if (!first || !last || !s.empty() || *last < *first) return std::nullopt;
    return AddressRange{text.substr(0, host_size), *first, *last};
}

}  // namespace tarvix::gateway
