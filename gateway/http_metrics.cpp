/*
 * Serves the text from a callback over HTTP on a thread of its own. The constructor opens the
 * listening socket and a wake pipe before starting the thread, which then accepts and answers one
 * connection at a time. The destructor writes to the pipe to end the loop. The callback runs on
 * the server thread, so whatever it reads must tolerate that.
 */
#include "http_metrics.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace tarvix::gateway {

namespace {

constexpr int kRequestTimeoutMs = 2000;
constexpr size_t kMaxRequest = 8192;

void write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // send() may take only part of the data, hence the loop; MSG_NOSIGNAL turns a departed
        // client into an error instead of a SIGPIPE.
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

MetricsServer::MetricsServer(const std::string& bind, int port, std::function<std::string()> body)
    : body_(std::move(body)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, bind.c_str(), &address.sin_addr) != 1)
        throw std::runtime_error("metrics address is not a dotted IPv4 address: " + bind);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 16) != 0) {
        // Taken before close(), which may overwrite errno.
        std::string reason = std::strerror(errno);
        if (listen_fd_ >= 0) ::close(listen_fd_);
        throw std::runtime_error("cannot listen for metrics on " + bind + ":" + std::to_string(port) + ": " + reason);
    }
    // With port 0 the system picks the port, so the real number is read back for port().
    socklen_t length = sizeof address;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Started last, because serve() uses the descriptors set up above.
    thread_ = std::thread([this] { serve(); });
}

MetricsServer::~MetricsServer() {
    (void)!::write(wake_[1], "x", 1);
    // The descriptors are closed only after the join, since the thread polls them until it
    // returns; an answer in progress is finished first.
    thread_.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void MetricsServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // Looked at before the listener, so stopping wins over a connection that is also ready.
        if (fds[1].revents != 0) return;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        answer(fd);
        ::close(fd);
    }
}

// Reads the request head (bounded in size and time) and answers GET /metrics.
void MetricsServer::answer(int fd) {
    std::string request;
    // One deadline covers the whole head: a client sending a byte at a time is still dropped after
    // 2 seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequest) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) <= 0) return;
        char buffer[1024];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        request.append(buffer, static_cast<size_t>(n));
    }
    // The space after the path makes the match exact: "GET /metrics?x=1 " gets the 404.
    bool metrics = request.rfind("GET /metrics ", 0) == 0 || request.rfind("GET / ", 0) == 0;
    std::string body = metrics ? body_() : "not found\n";
    std::string head = std::string(metrics ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.0 404 Not Found\r\n") +
                       "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    write_all(fd, head + body);
}

}  // namespace tarvix::gateway
