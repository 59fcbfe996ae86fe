#include "connection.h"

#include <algorithm>
#include <cstdint>

#include "fork.h"
#include "tarvix/OrvamApisR.h"

namespace tarvix::component {
namespace {

using namespace std::chrono_literals;

// A module that refuses or resets is tried again at most this often.
constexpr auto kReconnectInterval = 1s;
// A module that accepts and then stays silent is tried less and less often, up to this.
constexpr auto kLongestBackoff = 8s;
// How long a call waits for a reconnect it started; a connect that takes
// longer goes on in the background and is completed by a later call.
constexpr auto kConnectGrace = 50ms;
// What may wait on the link before a request and still be thrown away: a few
// late answers. More than this is a module sending without pause.
constexpr size_t kMostLeftover = 4 * wire::kMaxFrameLength;

}  // namespace

Connection::Connection(const Endpoint& endpoint, const Timeouts& timeouts)
    : endpoint_(endpoint),
      timeouts_(timeouts),
      generation_(process_generation()),
      backoff_(kReconnectInterval) {}

uint8_t Connection::open() {
    std::lock_guard lock(mutex_);
    if (!socket_.start_connect(endpoint_) ||
        socket_.finish_connect(Clock::now() + timeouts_.connect) != Socket::Io::Ok) {
        socket_.close();
        return ORVAM_CONNECT_FAILED;
    }
    socket_.set_first_wait(timeouts_.response);
    state_ = State::Up;
    return ORVAM_OK;
}

void Connection::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    socket_.close();
    state_ = State::Down;
}

uint8_t Connection::ready_locked(Clock::time_point deadline) {
    auto now = Clock::now();
    if (generation_ != process_generation()) {
        // A forked child: the socket is the parent's. Leave it to the parent and
        // open a link of our own now, under ids the parent's module cannot foresee.
        socket_.close();
        state_ = State::Down;
        generation_ = process_generation();
        retry_after_ = now;
        transactions_.rekey();
    }
    // Only the call that starts a connect waits for it, and briefly; later calls just look.
    auto wait_until = now;
    if (state_ == State::Down) {
        if (now < retry_after_) return ORVAM_CONNECTION_LOST;
        if (!socket_.start_connect(endpoint_)) {
            retry_after_ = now + kReconnectInterval;
            return ORVAM_CONNECT_FAILED;
        }
        state_ = State::Connecting;
        connect_deadline_ = now + timeouts_.connect;
        wait_until = std::min({now + kConnectGrace, connect_deadline_, deadline});
    }
    if (state_ == State::Connecting) {
        switch (socket_.finish_connect(wait_until)) {
            case Socket::Io::Ok:
                socket_.set_first_wait(timeouts_.response);
                state_ = State::Up;
                fresh_ = true;
                cache_.clear();  // the module may have restarted with other settings
                break;
            case Socket::Io::Timeout:
                if (Clock::now() < connect_deadline_) return ORVAM_CONNECTION_LOST;
                [[fallthrough]];
            case Socket::Io::Closed:
                socket_.close();
                state_ = State::Down;
                retry_after_ = Clock::now() + kReconnectInterval;
                return ORVAM_CONNECT_FAILED;
        }
    }
    return ORVAM_OK;
}

uint8_t Connection::fail_locked(uint8_t status) {
    // Whatever was on the link can no longer be paired with a request.
    socket_.close();
    state_ = State::Down;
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
        switch (socket_.receive(answer + have, (announced ? announced : longest) - have, &got, deadline,
                                have == 0)) {
            case Socket::Io::Ok: break;
            case Socket::Io::Timeout: return fail_locked(ORVAM_TIMEOUT);
            case Socket::Io::Closed: return fail_locked(ORVAM_CONNECTION_LOST);
        }
        have += got;
        announced = wire::announced_length(frame, length, answer, have);
        if (announced == wire::kBadHeader) return fail_locked(ORVAM_INVALID_RESPONSE);
    }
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
    auto deadline = Clock::now() + timeouts_.response;
    std::unique_lock lock(mutex_, deadline);
    if (!lock.owns_lock()) return ORVAM_TIMEOUT;  // nothing was sent; the link stays as it is
    if (closed_) return ORVAM_INVALID_HANDLE;
    if (uint8_t status = ready_locked(deadline); status != ORVAM_OK) return status;
    return exchange_locked(request, words, bits, deadline);
}

}  // namespace tarvix::component
