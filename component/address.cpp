/*
 * Parses an address from front to back, the quad first and then an optional port, and yields
 * nothing for null or malformed text.
 */
#include "address.h"

#include <string_view>

#include "dotted_quad.h"

namespace tarvix::component {

std::optional<Endpoint> parse_address(const char* text) {
    if (text == nullptr) return std::nullopt;
    std::string_view s(text);
    auto quad = address::take_dotted_quad(s);
    if (!quad) return std::nullopt;
    Endpoint ep;
    // The first octet is the top byte: 0x7F000001 gives 127.0.0.1.
    ep.host = std::to_string(*quad >> 24) + '.' + std::to_string((*quad >> 16) & 0xFF) + '.' +
              std::to_string((*quad >> 8) & 0xFF) + '.' + std::to_string(*quad & 0xFF);
    // Nothing after the quad leaves the default port.
    if (!s.empty()) {
        if (s.front() != ':') return std::nullopt;
        s.remove_prefix(1);
        auto port = address::parse_port(s);
        if (!port) return std::nullopt;
        ep.port = *port;
    }
    return ep;
}

}  // namespace tarvix::component
