// Addresses as the tool takes them: one strict dotted-decimal IPv4 reading for
// module and trap addresses, and host names resolved once to IPv4.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvix::tool {

// Four decimal numbers 0-255 without leading zeros, hex or short forms; the text
// as it stands when it is one, else nothing.
std::optional<std::string> dotted_quad(std::string_view text);

// A module address in the form the kit's transport takes ("a.b.c.d" or
// "a.b.c.d:port"): dotted quads checked strictly, a host name (a first letter,
// then letters, digits, '-' and '.') resolved once to its first IPv4 address.
// Throws UsageError naming `text` for anything else, IPv6 included (the
// transport speaks IPv4 only), and for a host name that does not resolve.
std::string module_address(std::string_view text);

}  // namespace tarvix::tool
