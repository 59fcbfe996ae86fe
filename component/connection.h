// One Modbus/TCP link to a module: serialized transfers, reconnect policy, value cache.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "address.h"
#include "timeouts.h"

typedef struct _modbus modbus_t;

namespace tarvix::component {

class Connection {
public:
    Connection(const Endpoint& endpoint, const Timeouts& timeouts);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The first connect; a status byte.
    uint8_t open();
    // Ends the link for good; waits for a transfer in progress.
    void close();

    // Transfers on validated arguments; each returns a status byte.
    uint8_t read_registers(int area, int first, uint16_t* words, int count);
    uint8_t write_registers(int first, const uint16_t* words, int count);
    uint8_t read_bits(int area, int first, uint8_t* bits, int count);  // one byte per bit
    uint8_t write_bits(int first, const uint8_t* bits, int count);     // one byte per bit

    uint32_t cached(uint32_t key) const;
    void cache(uint32_t key, uint32_t value);

private:
    using Clock = std::chrono::steady_clock;
    template <typename Op>
    uint8_t transfer(Op&& op);  // op(ctx) >= 0 on success, else errno says why
    bool connect_locked();
    void drop_locked();
    void clear_cache();

    Timeouts timeouts_;
    std::mutex mutex_;  // one transfer at a time on this link
    modbus_t* ctx_ = nullptr;
    bool connected_ = false;
    bool closed_ = false;
    Clock::time_point retry_after_{};  // no reconnect before this
    std::array<std::atomic<uint32_t>, 256> cache_;
};

}  // namespace tarvix::component
