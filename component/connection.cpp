#include "connection.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "fork.h"
#include "link_policy.h"
#include "tarvix/OrvamApisR.h"

namespace tarvix::component {

Connection::Connection(const Endpoint& endpoint, const Timeouts& timeouts)
    : endpoint_(endpoint),
      response_ms_(timeouts.response.count()),
      connect_ms_(timeouts.connect.count()),
      generation_(process_generation()),
      backoff_(kReconnectInterval) {}

void Connection::set_timeouts(const Timeouts& timeouts) {
    response_ms_.store(timeouts.response.count());
    connect_ms_.store(timeouts.connect.count());
}

Timeouts Connection::timeouts() const {
    return Timeouts{.response = std::chrono::milliseconds(response_ms_.load()),
                    .connect = std::chrono::milliseconds(connect_ms_.load())};
}

uint8_t Connection::open() {
    std::lock_guard lock(mutex_);
    const Timeouts limits = timeouts();
    if (!socket_.start_connect(endpoint_)) return connect_failure(socket_.connect_error());
    switch (socket_.finish_connect(Clock::now() + limits.connect)) {
        case Socket::Io::Ok: break;
        case Socket::Io::Timeout: socket_.close(); return ORVAM_CONNECT_TIMED_OUT;
        case Socket::Io::Closed: socket_.close(); return connect_failure(socket_.connect_error());
    }
    socket_.set_first_wait(limits.response);
    state_ = State::Up;
    return ORVAM_OK;
}

void Connection::close() {
    // A transfer made in steps finds the link closed at its next step.
    std::lock_guard lock(mutex_);
    closed_ = true;
    socket_.close();
    state_ = State::Down;
}

void Connection::leave_parents_link_locked(Clock::time_point now) {
    if (generation_ == process_generation()) return;
    // A forked child: the socket is the parent's. Leave it to the parent and
    // open a link of our own now, under ids the parent's module cannot foresee.
    socket_.close();
    state_ = State::Down;
    cache_.clear();
    generation_ = process_generation();
    retry_after_ = now;
    transactions_.rekey();
}

uint8_t Connection::start_connect_locked(Clock::time_point now) {
    if (now < retry_after_) return ORVAM_CONNECTION_LOST;
    if (!socket_.start_connect(endpoint_)) {
        retry_after_ = now + kReconnectInterval;
        return connect_failure(socket_.connect_error());
    }
    state_ = State::Connecting;
    connect_deadline_ = now + timeouts().connect;
    return ORVAM_OK;
}

uint8_t Connection::ready_locked(Clock::time_point deadline) {
    auto now = Clock::now();
    leave_parents_link_locked(now);
    // Only the call that starts a connect waits for it, and briefly; later calls just look.
    auto wait_until = now;
    if (state_ == State::Down) {
        if (uint8_t status = start_connect_locked(now); status != ORVAM_OK) return status;
        wait_until = std::min({now + kConnectGrace, connect_deadline_, deadline});
    }
    if (state_ == State::Connecting) {
        switch (socket_.finish_connect(wait_until)) {
            case Socket::Io::Ok: connected_locked(); break;
            case Socket::Io::Timeout:
                if (Clock::now() < connect_deadline_) return ORVAM_CONNECTION_LOST;
                return connect_failed_locked(ORVAM_CONNECT_TIMED_OUT);
            case Socket::Io::Closed: return connect_failed_locked(connect_failure(socket_.connect_error()));
        }
    }
    return ORVAM_OK;
}

void Connection::connected_locked() {
    socket_.set_first_wait(timeouts().response);
    state_ = State::Up;
    fresh_ = true;
    cache_.clear();  // the module may have restarted with other settings
}

uint8_t Connection::connect_failed_locked(uint8_t status) {
    socket_.close();
    state_ = State::Down;
    retry_after_ = Clock::now() + kReconnectInterval;
    return status;
}

uint8_t Connection::fail_locked(uint8_t status) {
    // Whatever was on the link can no longer be paired with a request.
    socket_.close();
    state_ = State::Down;
    // What was cached belongs to this link: the next one may reach another module.
    cache_.clear();
    bool timed_out = status == ORVAM_TIMEOUT;
    // A module that accepts and never answers would otherwise cost one time-out a second.
    if (timed_out && fresh_) backoff_ = std::min<Clock::duration>(backoff_ * 2, kLongestBackoff);
    retry_after_ = Clock::now() + (timed_out ? backoff_ : kReconnectInterval);
    return status;
}

uint8_t Connection::exchange_locked(const wire::Request& request, uint16_t* words, uint8_t* bits,
                                    Clock::time_point deadline) {
    uint8_t frame[wire::kMaxFrameLength];
    size_t length = wire::encode(request, transactions_.next(), frame);
    if (length == 0) return ORVAM_INVALID_ARGUMENT;
    // A late or repeated answer to an earlier request must not be read as this one's.
    switch (socket_.discard_pending(deadline, kMostLeftover)) {
        case Socket::Drain::Empty: break;
        case Socket::Drain::Closed: return fail_locked(ORVAM_CONNECTION_LOST);
        case Socket::Drain::Flooded: return fail_locked(ORVAM_INVALID_RESPONSE);
        case Socket::Drain::Timeout: return fail_locked(ORVAM_TIMEOUT);
    }
    switch (socket_.send_all(frame, length, deadline)) {
        case Socket::Io::Ok: break;
        case Socket::Io::Timeout: return fail_locked(ORVAM_TIMEOUT);
        case Socket::Io::Closed: return fail_locked(ORVAM_CONNECTION_LOST);
    }
    uint8_t answer[wire::kMaxFrameLength];
    const size_t longest = wire::answer_length(frame, length);
    size_t have = 0, announced = 0;
    // One deadline for the whole answer, however it is split.
    while (announced == 0 || have < announced) {
        size_t got = 0;
        switch (socket_.receive(answer + have, (announced ? announced : longest) - have, &got, deadline, have == 0)) {
            case Socket::Io::Ok: break;
            case Socket::Io::Timeout: return fail_locked(ORVAM_TIMEOUT);
            case Socket::Io::Closed: return fail_locked(ORVAM_CONNECTION_LOST);
        }
        have += got;
        announced = wire::announced_length(frame, length, answer, have);
        if (announced == wire::kBadHeader) return fail_locked(ORVAM_INVALID_RESPONSE);
    }
    return settle_locked(frame, length, answer, announced, request, words, bits);
}

uint8_t Connection::settle_locked(const uint8_t* frame, size_t length, const uint8_t* answer, size_t announced,
                                  const wire::Request& request, uint16_t* words, uint8_t* bits) {
    wire::Verdict verdict = wire::check(frame, length, answer, announced);
    if (verdict.drop_link) return fail_locked(verdict.status);
    fresh_ = false;
    backoff_ = kReconnectInterval;
    if (verdict.status == ORVAM_OK) {
        if (words != nullptr) wire::take_words(answer, words, request.count);
        if (bits != nullptr) wire::take_bits(answer, bits, request.count);
    }
    return verdict.status;
}

uint8_t Connection::transfer(const wire::Request& request, uint16_t* words, uint8_t* bits) {
    // The time-out bounds the whole call, the wait for a link another thread is using included.
    const auto response = std::chrono::milliseconds(response_ms_.load());
    auto deadline = Clock::now() + response;
    std::unique_lock lock(mutex_, deadline);
    if (!lock.owns_lock()) return ORVAM_TIMEOUT;  // nothing was sent; the link stays as it is
    if (!released_.wait_until(lock, deadline, [&] { return !reserved_; })) return ORVAM_TIMEOUT;
    if (closed_) return ORVAM_INVALID_HANDLE;
    if (uint8_t status = ready_locked(deadline); status != ORVAM_OK) return status;
    // The handle's time-out may have changed since the link was made.
    if (socket_.first_wait() != response) socket_.set_first_wait(response);
    return exchange_locked(request, words, bits, deadline);
}

}  // namespace tarvix::component
