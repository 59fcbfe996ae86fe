// The bounds of every HTTP listener of the gateway: no client, slow or without the token,
// holds one for long or keeps another out.
#pragma once

#include <chrono>
#include <cstddef>

namespace tarvix::gateway {

struct HttpLimits {
    size_t connections;               // open at once, every client address together
    size_t per_address;               // open at once from one client address
    std::chrono::milliseconds idle;   // waiting for a request's first byte
    std::chrono::milliseconds fresh;  // this young and silent, a connection is taken for a client about to send
    std::chrono::milliseconds read;   // a request, from its first byte to its last
    std::chrono::milliseconds write;  // an answer, from its first byte to its last
    size_t request_bytes;             // a request's head (bodies are never read)
    size_t requests;                  // on one connection, then it is closed
};

// A status page and its polls from a few browsers and scrapers fit well within these.
constexpr HttpLimits kHttpLimits = {
    .connections = 32,
    .per_address = 8,
    .idle = std::chrono::seconds(5),
    .fresh = std::chrono::milliseconds(250),
    .read = std::chrono::seconds(5),
    .write = std::chrono::seconds(10),
    .request_bytes = 32 * 1024,
    .requests = 100,
};

}  // namespace tarvix::gateway
