// Modbus/TCP front of a simulated module: one thread per client over libmodbus framing.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tarvix::sim {

class Module;

class Server {
public:
    explicit Server(Module& module);
    ~Server();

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
    void serve_client(Client& client);
    void reap_finished();

    Module& module_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned> accepted_{0};
    std::thread acceptor_;
    std::mutex clients_mutex_;
    std::list<std::unique_ptr<Client>> clients_;
};

}  // namespace tarvix::sim
