// Modbus/TCP front of a simulated module: one thread per client, answers framed by libmodbus.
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
    void serve_client(ClientLink& client);
    bool read_exact(int fd, uint8_t* data, size_t length, std::chrono::steady_clock::time_point deadline) const;

    Module& module_;
    Listener listener_;
};

}  // namespace tarvix::sim
