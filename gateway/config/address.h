// Module addresses as the configuration writes them: "a.b.c.d:port" or "a.b.c.d:first-last".
#pragma once

#include <optional>
#include <string>

namespace tarvix::gateway {

struct AddressRange {
    std::string host;  // dotted IPv4, as written
    unsigned first = 0, last = 0;
    unsigned count() const { return last - first + 1; }
};

// The range in `text`, or nothing for anything else: the kit's dotted quad and ports
// (dotted_quad.h: numbers 0-255 and 1-65535 without leading zeros), first <= last.
std::optional<AddressRange> parse_address_range(const std::string& text);

}  // namespace tarvix::gateway
