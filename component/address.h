// Strict parsing of a module address: four decimal octets, optional ":port".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvix::component {

struct Endpoint {
    std::string host;  // canonical dotted form, no leading zeros
    uint16_t port = 502;
};

std::optional<Endpoint> parse_address(const char* text);

}  // namespace tarvix::component
