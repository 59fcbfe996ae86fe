// Modbus/TCP front of a simulated module: requests decoded and answers framed here, clients served
// by the process's one listener loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "listener.h"

namespace tarvix::sim {

class Module;

struct ServerLimits {
    unsigned max_clients = 64;  // beyond these, a newcomer takes the place of the client idle longest
    std::chrono::milliseconds idle_timeout{60000};  // a client silent this long is closed
};

class Server {
public:
    explicit Server(Module& module);
    ~Server();

    // Limits apply to connections accepted after the call.
    void set_limits(const ServerLimits& limits);
    uint16_t start(const std::string& bind, uint16_t port);
    void stop();
    uint16_t port() const { return listener_.port(); }
    unsigned connections_accepted() const { return listener_.accepted(); }

private:
    // The answer to one whole request frame.
    Answer serve(const uint8_t* query, size_t length);

    Module& module_;
    Listener listener_;
};

}  // namespace tarvix::sim
