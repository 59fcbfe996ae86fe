// A plain TCP client of the simulator that sends whatever bytes a test gives it.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace tarvix::test {

using namespace std::chrono_literals;

class RawClient {
public:
    explicit RawClient(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawClient() {
        if (fd_ >= 0) close(fd_);
    }
    RawClient(RawClient&& other) noexcept : fd_(other.fd_), connected_(other.connected_) { other.fd_ = -1; }
    bool connected() const { return connected_; }

    void send_bytes(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // What arrives within `wait`; empty when nothing does.
    std::vector<uint8_t> receive(std::chrono::milliseconds wait = 1000ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return {};
        std::vector<uint8_t> bytes(300);
        ssize_t n = recv(fd_, bytes.data(), bytes.size(), 0);
        bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return bytes;
    }
    // True when the server has closed the connection within `wait`.
    bool closed_by_server(std::chrono::milliseconds wait) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
        uint8_t byte;
        return recv(fd_, &byte, 1, 0) <= 0;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// A request frame for unit 1: MBAP header then `pdu`.
inline std::vector<uint8_t> frame(std::vector<uint8_t> pdu) {
    pdu.insert(pdu.begin(), {0x12, 0x34, 0, 0, 0, static_cast<uint8_t>(pdu.size() + 1), 1});
    return pdu;
}

}  // namespace tarvix::test
