// Module addresses as the tool takes them: the kit's dotted quad and port
// (dotted_quad.h), or a host name resolved once to IPv4.
#pragma once

#include <string>
#include <string_view>

namespace tarvix::tool {

// A module address in the form the kit's transport takes ("a.b.c.d" or
// "a.b.c.d:port"): dotted quads checked strictly, a host name (a first letter,
// then letters, digits, '-' and '.') resolved once to its first IPv4 address.
// Throws UsageError naming `text` for anything else, IPv6 included (the
// transport speaks IPv4 only), and for a host name that does not resolve.
std::string module_address(std::string_view text);

}  // namespace tarvix::tool
