// IPv4 address text as the modules store it: four decimal numbers 0-255.
#pragma once

#include <cstdint>
#include <optional>

namespace tarvix::frame {

// The address with its first part most significant, or nothing for any other
// text: no leading zeros (octal to some readers), no hex, no short forms
// ("1.2.3"), nothing before or after.
std::optional<uint32_t> parse_dotted_quad(const char* text);

}  // namespace tarvix::frame
