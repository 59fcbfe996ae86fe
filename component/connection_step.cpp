// A transfer on the link made in steps, for a caller that waits on many descriptors from one
// thread: the same connect, framing, checks, time-out and back-off as a blocking transfer, with
// every wait handed back to the caller instead of spent in the kernel.
#include <algorithm>
#include <cstring>

#include "connection.h"
#include <poll.h>

#include "fork.h"
#include "link_policy.h"
#include "tarvix/OrvamApisR.h"

namespace tarvix::component {
namespace {

// Whatever holds the link is asked again this soon.
constexpr auto kTakeAgain = std::chrono::milliseconds(1);

}  // namespace

void Connection::begin_step(Step& step, const wire::Request& request) const {
    step = Step{};
    step.request = request;
    // The caller's write data may be gone by the time the frame is sent.
    if (request.words != nullptr) {
        std::copy_n(request.words, request.count, step.data);
        step.request.words = step.data;
    }
    if (request.bits != nullptr) {
        auto* bytes = reinterpret_cast<uint8_t*>(step.data);
        std::memcpy(bytes, request.bits, (request.count + 7u) / 8u);
        step.request.bits = bytes;
    }
    step.deadline = Clock::now() + std::chrono::milliseconds(response_ms_.load());
}

uint8_t Connection::wait_locked(Step& step, short events, Clock::time_point wake) {
    step.fd = socket_.fd();
    step.descriptor = socket_.descriptor_count();
    step.events = events;
    step.wake = wake;
    return kWaiting;
}

uint8_t Connection::connect_step_locked(Step& step) {
    auto now = Clock::now();
    leave_parents_link_locked(now);
    if (state_ == State::Down) {
        if (uint8_t status = start_connect_locked(now); status != ORVAM_OK) return status;
    }
    if (state_ == State::Connecting) {
        switch (socket_.finish_connect(now)) {
            case Socket::Io::Ok: connected_locked(); break;
            case Socket::Io::Timeout:
                if (now >= connect_deadline_) return connect_failed_locked(ORVAM_CONNECT_TIMED_OUT);
                // A connect that outlasts the call goes on, as a blocking call leaves it.
                if (now >= step.deadline) return ORVAM_CONNECTION_LOST;
                return wait_locked(step, POLLOUT, std::min(connect_deadline_, step.deadline));
            case Socket::Io::Closed: return connect_failed_locked(connect_failure(socket_.connect_error()));
        }
    }
    return ORVAM_OK;
}

uint8_t Connection::exchange_step_locked(Step& step, uint16_t* words, uint8_t* bits) {
    auto now = Clock::now();
    if (step.phase == Step::Phase::Send && step.length == 0) {
        step.length = wire::encode(step.request, transactions_.next(), step.frame);
        if (step.length == 0) return ORVAM_INVALID_ARGUMENT;
        switch (socket_.discard_pending(step.deadline, kMostLeftover)) {
            case Socket::Drain::Empty: break;
            case Socket::Drain::Closed: return fail_locked(ORVAM_CONNECTION_LOST);
            case Socket::Drain::Flooded: return fail_locked(ORVAM_INVALID_RESPONSE);
            case Socket::Drain::Timeout: return fail_locked(ORVAM_TIMEOUT);
        }
    }
    if (now >= step.deadline) return fail_locked(ORVAM_TIMEOUT);
    while (step.phase == Step::Phase::Send) {
        size_t sent = 0;
        switch (socket_.send_now(step.frame + step.sent, step.length - step.sent, &sent)) {
            case Socket::Io::Ok: break;
            case Socket::Io::Timeout:
                return wait_locked(step, POLLOUT, step.deadline);
            case Socket::Io::Closed: return fail_locked(ORVAM_CONNECTION_LOST);
        }
        step.sent += sent;
        if (step.sent == step.length) {
            step.phase = Step::Phase::Receive;
            // The answer cannot be there yet: wait for it rather than ask the kernel at once.
            return wait_locked(step, POLLIN, step.deadline);
        }
    }
    const size_t longest = wire::answer_length(step.frame, step.length);
    while (step.announced == 0 || step.have < step.announced) {
        size_t got = 0;
        size_t want = (step.announced != 0 ? step.announced : longest) - step.have;
        switch (socket_.receive_now(step.answer + step.have, want, &got)) {
            case Socket::Io::Ok: break;
            case Socket::Io::Timeout:
                return wait_locked(step, POLLIN, step.deadline);
            case Socket::Io::Closed: return fail_locked(ORVAM_CONNECTION_LOST);
        }
        step.have += got;
        step.announced = wire::announced_length(step.frame, step.length, step.answer, step.have);
        if (step.announced == wire::kBadHeader) return fail_locked(ORVAM_INVALID_RESPONSE);
    }
    return settle_locked(step.frame, step.length, step.answer, step.announced, step.request, words, bits);
}

bool Connection::step(Step& step, uint16_t* words, uint8_t* bits) {
    if (step.phase == Step::Phase::Done) return true;
    step.fd = -1;
    step.events = 0;
    std::unique_lock lock(mutex_, std::try_to_lock);
    auto finish = [&](uint8_t status) {
        step.status = status;
        step.phase = Step::Phase::Done;
        if (reserved_) {
            reserved_ = false;
            released_.notify_all();
        }
        return true;
    };
    if (step.phase == Step::Phase::Take) {
        // A blocking call or another caller's steps hold the link: ask again shortly, and give
        // up as a blocking call does, nothing sent, once the time-out has passed.
        if (!lock.owns_lock() || reserved_) {
            if (Clock::now() >= step.deadline) {
                step.status = ORVAM_TIMEOUT;
                step.phase = Step::Phase::Done;
                return true;
            }
            step.wake = std::min(Clock::now() + kTakeAgain, step.deadline);
            return false;
        }
        if (closed_) {
            step.status = ORVAM_INVALID_HANDLE;
            step.phase = Step::Phase::Done;
            return true;
        }
        reserved_ = true;
        step.phase = Step::Phase::Connect;
    } else if (!lock.owns_lock()) {
        // Only fork() takes the mutex while the link is reserved, and not for long.
        step.wake = Clock::now() + kTakeAgain;
        return false;
    }
    if (closed_) return finish(ORVAM_INVALID_HANDLE);
    if (step.phase == Step::Phase::Connect) {
        uint8_t status = connect_step_locked(step);
        if (status == kWaiting) return false;
        if (status != ORVAM_OK) return finish(status);
        if (socket_.first_wait() != std::chrono::milliseconds(response_ms_.load()))
            socket_.set_first_wait(std::chrono::milliseconds(response_ms_.load()));
        step.phase = Step::Phase::Send;
    }
    uint8_t status = exchange_step_locked(step, words, bits);
    if (status == kWaiting) return false;
    return finish(status);
}

void Connection::abandon(Step& step) {
    if (step.phase == Step::Phase::Take || step.phase == Step::Phase::Done) {
        step.phase = Step::Phase::Done;
        return;
    }
    std::lock_guard lock(mutex_);
    // Half a frame on the wire would be read as the start of the next request.
    if (step.phase == Step::Phase::Send && step.sent > 0 && step.sent < step.length) fail_locked(ORVAM_CONNECTION_LOST);
    step.phase = Step::Phase::Done;
    reserved_ = false;
    released_.notify_all();
}

}  // namespace tarvix::component
