// A TCP socket whose every wait has a deadline and survives signals. It connects
// without blocking; waits use poll(), so any descriptor number works.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "address.h"

namespace tarvix::component {

class Socket {
public:
    using Clock = std::chrono::steady_clock;
    using Deadline = Clock::time_point;
    enum class Io { Ok, Timeout, Closed };

    Socket() = default;
    ~Socket() { close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Starts connecting; false when it failed at once (refused, no route, no descriptor).
    bool start_connect(const Endpoint& endpoint);
    // Waits for the connect started last: Ok when connected, Timeout while it
    // is still under way at `deadline`, Closed when it failed (the socket is closed).
    Io finish_connect(Deadline deadline);
    // Why the last connect failed (an errno value; 0 when it did not fail).
    int connect_error() const { return connect_error_; }
    // Once connected: the first receive of each answer may then block in the
    // kernel for most of `limit` (one system call instead of a wait and a read);
    // the rest is waited with poll(), whose deadline is exact where the kernel's
    // receive time-out is rounded up to its clock tick.
    void set_first_wait(std::chrono::milliseconds limit);
    std::chrono::milliseconds first_wait() const { return first_wait_; }
    // Closes the descriptor only: never a shutdown, which would end the link
    // for every process that shares the socket.
    void close();

    // Throws away whatever is waiting to be read, up to `cap` bytes and not past
    // `deadline`: Empty once nothing more waits, Closed when the peer has closed
    // or reset the link, Flooded when more than `cap` bytes keep coming, Timeout
    // at the deadline. A module that sends without pause cannot hold a call.
    enum class Drain { Empty, Closed, Flooded, Timeout };
    Drain discard_pending(Deadline deadline, size_t cap);
    Io send_all(const uint8_t* data, size_t length, Deadline deadline);
    // Waits for data and reads what is there, at most `capacity` bytes. `first`:
    // the first read of an answer; it blocks in the kernel only while the
    // deadline leaves about the whole limit given to set_first_wait().
    Io receive(uint8_t* data, size_t capacity, size_t* received, Deadline deadline, bool first);

    // Without waiting, for a caller that waits on the descriptor itself: Ok with what was
    // moved (possibly less than asked), Timeout when the kernel would block, Closed.
    Io send_now(const uint8_t* data, size_t length, size_t* sent);
    Io receive_now(uint8_t* data, size_t capacity, size_t* received);
    int fd() const { return fd_; }
    // Counts the descriptors this socket has had: a different count is another descriptor,
    // even under the same number (a watcher's registration of the old one is gone with it).
    uint32_t descriptor_count() const { return opened_; }

private:
    // Waits for `events`; Ok when they are reported, Timeout at the deadline.
    Io wait(short events, Deadline deadline);

    int fd_ = -1;
    uint32_t opened_ = 0;
    int connect_error_ = 0;
    bool blocking_ = false;
    std::chrono::milliseconds first_wait_{0};   // the limit asked for
    std::chrono::milliseconds kernel_wait_{0};  // what the kernel's receive time-out is set to
};

}  // namespace tarvix::component
