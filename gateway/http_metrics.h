// The Prometheus text exposition over HTTP: one thread, one short answer per connection.
// Written by hand: a GET and a fixed answer are some eighty lines, smaller than binding a
// metrics library and its registry for six figures the gateway already keeps.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace tarvix::gateway {

class MetricsServer {
public:
    // Listens on `bind`:`port` (0: a free one); throws std::runtime_error.
    MetricsServer(const std::string& bind, int port, std::function<std::string()> body);
    ~MetricsServer();
    int port() const { return port_; }

private:
    void serve();
    void answer(int fd);

    std::function<std::string()> body_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
};

}  // namespace tarvix::gateway
