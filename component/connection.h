// One Modbus/TCP link to a module: serialized transfers, reconnect policy, value cache.
// A call's response time-out is the longest it waits, whoever else uses the
// handle: the wait for the link counts, and a call that cannot get the link in
// time fails as a time-out without sending anything.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "address.h"
#include "socket.h"
#include "timeouts.h"
#include "transaction_ids.h"
#include "value_cache.h"
#include "wire.h"

namespace tarvix::component {

class Connection {
public:
    using Clock = std::chrono::steady_clock;

    Connection(const Endpoint& endpoint, const Timeouts& timeouts);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The first connect, waiting up to the connect time-out; a status byte
    // (ORVAM_CONNECT_REFUSED, _TIMED_OUT, _UNREACHABLE or _FAILED when it failed).
    uint8_t open();
    // Ends the link for good; waits for a transfer in progress.
    void close();

    // One transfer of a validated request; a status byte. Read registers go to
    // `words`, read bits to `bits` packed from bit 0 of the first byte.
    uint8_t transfer(const wire::Request& request, uint16_t* words, uint8_t* bits);

    // One transfer made without blocking, for a program that waits on many links from one
    // thread: started by begin_step() and moved on by step() whenever its descriptor is
    // ready or its deadline has come. From its first step to its last it keeps the link for
    // itself, as a blocking transfer does for its call, and it is checked, timed out and
    // backed off exactly as one.
    struct Step {
        enum class Phase { Take, Connect, Send, Receive, Done };
        Phase phase = Phase::Take;
        wire::Request request;  // its write data copied into `data`
        uint16_t data[wire::kMaxWriteRegisters] = {};
        Clock::time_point deadline{};
        uint8_t frame[wire::kMaxFrameLength] = {};
        size_t length = 0, sent = 0;
        uint8_t answer[wire::kMaxFrameLength] = {};
        size_t have = 0, announced = 0;
        uint8_t status = 0;
        // What the step waits for once step() returns false: readiness of `fd` for `events`
        // (poll() bits), or only the clock when fd is -1; and step() again by `wake` at latest.
        int fd = -1;
        short events = 0;
        uint32_t descriptor = 0;  // which of the link's descriptors `fd` is
        Clock::time_point wake{};
    };
    // Prepares `step` for `request` (write data copied); the response time-out starts now.
    void begin_step(Step& step, const wire::Request& request) const;
    // Moves the transfer on without blocking; true once it is done (step.status holds its
    // status byte, a read's data in `words` or `bits`), false while it waits.
    bool step(Step& step, uint16_t* words, uint8_t* bits);
    // Gives up a transfer under way; a request sent but not answered leaves the link up (the
    // late answer is thrown away before the next request), a frame half sent ends it.
    void abandon(Step& step);

    // Held across fork() so that a child never inherits a transfer in progress.
    void hold_for_fork() { mutex_.lock(); }
    void release_after_fork() { mutex_.unlock(); }

    ValueCache& cache() { return cache_; }

    // This handle's time-outs: later calls and reconnects use them.
    void set_timeouts(const Timeouts& timeouts);
    Timeouts timeouts() const;

private:
    // An internal step result: the step waits (no status byte uses it: exceptions end at 0xFE).
    static constexpr uint8_t kWaiting = 0xFF;
    enum class State { Down, Connecting, Up };

    uint8_t ready_locked(Clock::time_point deadline);
    uint8_t exchange_locked(const wire::Request& request, uint16_t* words, uint8_t* bits, Clock::time_point deadline);
    uint8_t fail_locked(uint8_t status);
    // The link is up: what every new link starts with.
    void connected_locked();
    // A connect failed or ran out of time: the link is down until the reconnect interval.
    uint8_t connect_failed_locked(uint8_t status);
    // Checks a whole answer and takes its data; the status byte.
    uint8_t settle_locked(const uint8_t* frame, size_t length, const uint8_t* answer, size_t announced,
                          const wire::Request& request, uint16_t* words, uint8_t* bits);
    // In a forked child: gives the parent's socket up, so that the next transfer connects anew.
    void leave_parents_link_locked(Clock::time_point now);
    // Starts a connect on a link that is down, unless it may not be tried again yet.
    uint8_t start_connect_locked(Clock::time_point now);
    // The step waits for the socket (`events`) until `wake`: kWaiting.
    uint8_t wait_locked(Step& step, short events, Clock::time_point wake);
    // Connects without waiting: Ok when the link is up, Timeout while the connect goes on.
    uint8_t connect_step_locked(Step& step);
    uint8_t exchange_step_locked(Step& step, uint16_t* words, uint8_t* bits);

    Endpoint endpoint_;
    // Read before a call takes the link (its deadline starts then), so kept apart from it.
    std::atomic<std::chrono::milliseconds::rep> response_ms_;
    std::atomic<std::chrono::milliseconds::rep> connect_ms_;
    std::timed_mutex mutex_;  // one transfer at a time on this link
    // A transfer made in steps holds the link between its steps without the mutex: blocking
    // calls wait for `released_` meanwhile (within their time-out).
    bool reserved_ = false;
    std::condition_variable_any released_;
    Socket socket_;
    State state_ = State::Down;
    bool closed_ = false;
    bool fresh_ = false;               // re-established, no answer taken on it yet
    unsigned generation_ = 0;          // the process generation that owns socket_
    TransactionIds transactions_;      // ids a module cannot foresee, so cannot answer ahead of time
    Clock::time_point retry_after_{};  // no reconnect before this
    Clock::time_point connect_deadline_{};
    Clock::duration backoff_{};  // the wait after a time-out
    ValueCache cache_;
};

}  // namespace tarvix::component
