#include "socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include <ctime>

namespace tarvix::component {

namespace {

// How far the kernel may round a receive time-out up (one tick at 100 Hz and
// then some). The blocking read stops this much short of the deadline.
constexpr std::chrono::milliseconds kKernelSlack{10};

}  // namespace

bool Socket::start_connect(const Endpoint& endpoint) {
    close();
    connect_error_ = 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(endpoint.port);
    if (inet_pton(AF_INET, endpoint.host.c_str(), &addr.sin_addr) != 1) {
        connect_error_ = EINVAL;
        return false;
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ++opened_;
    if (fd_ < 0) {
        connect_error_ = errno;
        return false;
    }
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A signal does not stop a non-blocking connect: EINTR leaves it under way.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 || errno == EINPROGRESS ||
        errno == EINTR)
        return true;
    connect_error_ = errno;
    close();
    return false;
}

Socket::Io Socket::finish_connect(Deadline deadline) {
    if (fd_ < 0) return Io::Closed;
    Io ready = wait(POLLOUT, deadline);
    if (ready != Io::Ok) return ready;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        connect_error_ = error != 0 ? error : errno;
        close();
        return Io::Closed;
    }
    return Io::Ok;
}

void Socket::set_first_wait(std::chrono::milliseconds limit) {
    first_wait_ = limit;
    kernel_wait_ = limit - 2 * kKernelSlack;
    int flags = fcntl(fd_, F_GETFL);
    if (kernel_wait_.count() <= 0) {
        // Too short to hand to the kernel's coarse clock: every wait is a poll().
        blocking_ = false;
        if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        return;
    }
    auto ms = kernel_wait_.count();
    timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    blocking_ = flags >= 0 && setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
                setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 &&
                fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

void Socket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    blocking_ = false;
}

Socket::Drain Socket::discard_pending(Deadline deadline, size_t cap) {
    uint8_t scratch[4096];
    size_t thrown = 0;
    for (;;) {
        if (Clock::now() >= deadline) return Drain::Timeout;
        ssize_t n = recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0) {
            thrown += static_cast<size_t>(n);
            if (thrown > cap) return Drain::Flooded;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Drain::Empty : Drain::Closed;
    }
}

Socket::Io Socket::send_all(const uint8_t* data, size_t length, Deadline deadline) {
    while (length > 0) {
        // Never blocking in the kernel: a module that does not read must not hold the call past its deadline.
        ssize_t n = send(fd_, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            length -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (Io ready = wait(POLLOUT, deadline); ready != Io::Ok) return ready;
        } else {
            return Io::Closed;
        }
    }
    return Io::Ok;
}

Socket::Io Socket::receive(uint8_t* data, size_t capacity, size_t* received, Deadline deadline, bool first) {
    // The kernel's receive time-out, even rounded up by a tick, ends before the
    // deadline only while the call has most of its time left; a call that has
    // spent some of it (a reconnect, the wait for a shared link) polls instead.
    if (first && blocking_ && deadline - Clock::now() >= kernel_wait_ + kKernelSlack) {
        // Most answers arrive whole: one blocking read, bounded by the receive time-out.
        ssize_t n = recv(fd_, data, capacity, 0);
        if (n > 0) {
            *received = static_cast<size_t>(n);
            return Io::Ok;
        }
        if (n == 0) return Io::Closed;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Io::Closed;
        // Timed out short of the deadline, or interrupted: wait on for what is left of the time.
    }
    for (;;) {
        if (Io ready = wait(POLLIN, deadline); ready != Io::Ok) return ready;
        ssize_t n = recv(fd_, data, capacity, MSG_DONTWAIT);
        if (n > 0) {
            *received = static_cast<size_t>(n);
            return Io::Ok;
        }
        if (n == 0) return Io::Closed;
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return Io::Closed;
    }
}

Socket::Io Socket::send_now(const uint8_t* data, size_t length, size_t* sent) {
    for (;;) {
        ssize_t n = send(fd_, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            *sent = static_cast<size_t>(n);
            return Io::Ok;
        }
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Io::Timeout : Io::Closed;
    }
}

Socket::Io Socket::receive_now(uint8_t* data, size_t capacity, size_t* received) {
    for (;;) {
        ssize_t n = recv(fd_, data, capacity, MSG_DONTWAIT);
        if (n > 0) {
            *received = static_cast<size_t>(n);
            return Io::Ok;
        }
        if (n == 0) return Io::Closed;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Io::Timeout : Io::Closed;
    }
}

Socket::Io Socket::wait(short events, Deadline deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        if (left.count() < 0) left = std::chrono::nanoseconds(0);
        timespec ts{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
        pollfd p{fd_, events, 0};
        int n = ppoll(&p, 1, &ts, nullptr);
        if (n > 0) return Io::Ok;  // errors and hang-ups show in the next call
        if (n == 0) return Io::Timeout;
        if (errno != EINTR) return Io::Closed;
        // Interrupted by a signal: wait again for what is left of the time.
    }
}

}  // namespace tarvix::component
