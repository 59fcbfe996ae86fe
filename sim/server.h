// Modbus/TCP front of a simulated module: one thread per client, answers framed by libmodbus.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tarvix::sim {

class Module;

struct ServerLimits {
    unsigned max_clients = 64;  // a connection beyond these is closed at once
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
    uint16_t port() const { return port_; }
    unsigned connections_accepted() const { return accepted_.load(); }

private:
    struct Client {
        int fd;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void accept_loop();
    void admit(int fd);
    void serve_client(Client& client);
    void reap(bool all);
    // Waits up to `timeout` for `fd` to become readable; false on time-out or stop.
    bool wait_readable(int fd, std::chrono::milliseconds timeout) const;
    bool read_exact(int fd, uint8_t* data, size_t length, std::chrono::steady_clock::time_point deadline) const;

    Module& module_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};  // readable once stop() is called: every wait includes it
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned> accepted_{0};
    std::atomic<unsigned> active_{0};
    std::atomic<unsigned> max_clients_{64};
    std::atomic<long> idle_timeout_ms_{60000};
    std::thread acceptor_;
    std::mutex clients_mutex_;
    std::list<std::unique_ptr<Client>> clients_;
};

}  // namespace tarvix::sim
