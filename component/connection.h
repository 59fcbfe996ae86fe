// One Modbus/TCP link to a module: serialized transfers, reconnect policy, value cache.
// A call's response time-out is the longest it waits, whoever else uses the
// handle: the wait for the link counts, and a call that cannot get the link in
// time fails as a time-out without sending anything.
#pragma once

#include <atomic>
#include <chrono>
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

    // Held across fork() so that a child never inherits a transfer in progress.
    void hold_for_fork() { mutex_.lock(); }
    void release_after_fork() { mutex_.unlock(); }

    ValueCache& cache() { return cache_; }

    // This handle's time-outs: later calls and reconnects use them.
    void set_timeouts(const Timeouts& timeouts);
    Timeouts timeouts() const;

private:
    using Clock = std::chrono::steady_clock;
    enum class State { Down, Connecting, Up };

    uint8_t ready_locked(Clock::time_point deadline);
    uint8_t exchange_locked(const wire::Request& request, uint16_t* words, uint8_t* bits, Clock::time_point deadline);
    uint8_t fail_locked(uint8_t status);

    Endpoint endpoint_;
    // Read before a call takes the link (its deadline starts then), so kept apart from it.
    std::atomic<std::chrono::milliseconds::rep> response_ms_;
    std::atomic<std::chrono::milliseconds::rep> connect_ms_;
    std::timed_mutex mutex_;  // one transfer at a time on this link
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
