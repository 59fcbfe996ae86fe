// A loopback listener with a queue of one that never accepts by itself: once its
// queue is full, further connects wait, as towards an address that swallows them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace tarvix::test {

struct QueueListener {
    QueueListener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd, 0) == 0 &&
             getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
        address = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    }

    // Takes the place in the queue with a connection of the test's own; its descriptor, or -1.
    int fill() const {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s >= 0 && connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return s;
        return -1;
    }

    int fd = -1;  // the test closes it
    sockaddr_in addr{};
    std::string address;
    bool ok = false;
};

}  // namespace tarvix::test
