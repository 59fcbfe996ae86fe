// One connection's bytes for cpp-httplib, with a deadline for the whole of each request
// and of each answer however slowly the bytes drip, and a bound on a request's bytes. Past
// one, the client gets a short refusal naming the limit and the connection ends.
#pragma once

#include <array>
#include <chrono>

#include <httplib.h>

#include "page/http_limits.h"

namespace tarvix::gateway {

class DeadlineStream final : public httplib::Stream {
public:
    DeadlineStream(int socket, const HttpLimits& limits) : socket_(socket), limits_(limits) {}

    // Waits up to the idle time for the next request's first byte, then starts its deadline;
    // false when none came or the connection ended.
    bool next_request();

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return socket_; }

private:
    using Clock = std::chrono::steady_clock;

    bool wait(short events, Clock::time_point deadline) const;  // false: the deadline passed first
    bool fill(Clock::time_point deadline);                      // false: nothing more comes
    void refuse(int status, std::string_view reason, const std::string& text);

    const int socket_;
    const HttpLimits& limits_;
    std::array<char, 4096> buffer_{};
    size_t begin_ = 0, end_ = 0;  // bytes received, not yet taken
    Clock::time_point read_deadline_{}, write_deadline_{};
    size_t taken_ = 0;      // of this request
    bool writing_ = false;  // this request's answer has begun
    bool ended_ = false;    // nothing more is read or written
};

}  // namespace tarvix::gateway
