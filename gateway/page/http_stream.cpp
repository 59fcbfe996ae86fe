/*
 * Moves one connection's bytes between its socket and the HTTP library, so that a time limit
 * covers a whole request or answer rather than one recv or send. next_request() has to come before
 * each request: it waits for the first byte, starts the read deadline and resets the byte count.
 * read() then hands out buffered bytes, and the first write() starts the answer's deadline. Once
 * ended_ is set, by a limit, a socket error or the client closing, later reads and writes fail.
 */
#include "page/http_stream.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "page/http_answers.h"

namespace tarvix::gateway {

namespace {

void address_of(int socket, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    ip.clear();
    port = 0;
    // On failure the caller is left with an empty address and port 0, not with stale values.
    if ((peer ? getpeername(socket, raw, &size) : getsockname(socket, raw, &size)) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text)) != nullptr) ip = text;
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text)) != nullptr) ip = text;
        port = ntohs(v6->sin6_port);
    }
}

// Cuts to whole tenths: 5000 ms gives "5 s", 250 ms gives "0.2 s".
std::string seconds(std::chrono::milliseconds span) {
    auto tenths = span.count() / 100;
    return std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "") + " s";
}

}  // namespace

bool DeadlineStream::wait(short events, Clock::time_point deadline) const {
    for (;;) {
        // Rounded up, so a remainder below one millisecond still gets a 1 ms poll instead of
        // counting as expired.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{.fd = socket_, .events = events, .revents = 0};
        // The cap keeps the value within int; a longer wait goes round the loop again with what is
        // left.
        int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (ready > 0) return true;  // an error or the end shows at the recv or send
        if (ready < 0 && errno != EINTR) return true;
    }
}

bool DeadlineStream::fill(Clock::time_point deadline) {
    while (!ended_) {
        if (!wait(POLLIN, deadline)) return false;
        ssize_t n = ::recv(socket_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (n > 0) {
            // Overwriting the buffer loses nothing, because fill() is called only when begin_ ==
            // end_.
            begin_ = 0;
            end_ = static_cast<size_t>(n);
            return true;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        ended_ = true;  // the client closed, or the connection was closed for a newcomer
    }
    return false;
}

void DeadlineStream::refuse(int status, std::string_view reason, const std::string& text) {
    if (ended_) return;
    // Set before sending, so the library cannot write an answer of its own after the refusal.
    ended_ = true;
    send_short_answer(socket_, status, reason, text);
}

bool DeadlineStream::next_request() {
    if (ended_) return false;
    // Bytes left over from the last recv already begin the next request, so there is no idle wait
    // then.
    if (begin_ == end_ && !fill(Clock::now() + limits_.idle)) return false;
    read_deadline_ = Clock::now() + limits_.read;
    taken_ = 0;
    writing_ = false;
    return true;
}

bool DeadlineStream::is_readable() const { return !ended_ && (begin_ != end_ || wait(POLLIN, read_deadline_)); }

bool DeadlineStream::is_writable() const {
    return !ended_ && wait(POLLOUT, writing_ ? write_deadline_ : Clock::now() + limits_.write);
}

ssize_t DeadlineStream::read(char* ptr, size_t size) {
    if (ended_) return -1;
    if (taken_ >= limits_.request_bytes) {
        refuse(431, "Request Header Fields Too Large",
               "a request may hold at most " + std::to_string(limits_.request_bytes) + " bytes");
        return -1;
    }
    // fill() also fails when the client has closed; ended_ is then set and refuse() sends nothing.
    if (begin_ == end_ && !fill(read_deadline_)) {
        refuse(408, "Request Timeout",
               "a request must arrive whole within " + seconds(limits_.read) + " of its first byte");
        return -1;
    }
    // With a limit of 32768 and 32000 taken, at most 768 bytes go out, and the next read() gets
    // the 431.
    size_t n = std::min({size, end_ - begin_, limits_.request_bytes - taken_});
    std::memcpy(ptr, buffer_.data() + begin_, n);
    begin_ += n;
    taken_ += n;
    return static_cast<ssize_t>(n);
}

ssize_t DeadlineStream::write(const char* ptr, size_t size) {
    if (ended_) return -1;
    if (!writing_) {
        writing_ = true;
        write_deadline_ = Clock::now() + limits_.write;
    }
    for (;;) {
        if (!wait(POLLOUT, write_deadline_)) {
            ended_ = true;  // a client that does not read its answer
            return -1;
        }
        // May take only part of the data: the count goes back to the caller, and a further write()
        // runs under the same deadline.
        ssize_t n = ::send(socket_, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) return n;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            ended_ = true;
            return -1;
        }
    }
}

void DeadlineStream::get_remote_ip_and_port(std::string& ip, int& port) const { address_of(socket_, true, ip, port); }

void DeadlineStream::get_local_ip_and_port(std::string& ip, int& port) const { address_of(socket_, false, ip, port); }

}  // namespace tarvix::gateway
