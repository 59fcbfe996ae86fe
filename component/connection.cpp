#include "connection.h"

#include <cerrno>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "status_map.h"
#include "tarvix/OrvamApisR.h"

namespace tarvix::component {
namespace {

// While a module stays unreachable, a reconnect is tried at most this often.
constexpr auto kReconnectInterval = std::chrono::seconds(1);
constexpr int kUnitId = 1;

void set_timeout(modbus_t* ctx, std::chrono::milliseconds ms,
                 int (*setter)(modbus_t*, uint32_t, uint32_t)) {
    auto count = ms.count();
    setter(ctx, static_cast<uint32_t>(count / 1000), static_cast<uint32_t>((count % 1000) * 1000));
}

}  // namespace

Connection::Connection(const Endpoint& endpoint, const Timeouts& timeouts) : timeouts_(timeouts) {
    ctx_ = modbus_new_tcp(endpoint.host.c_str(), endpoint.port);
    if (ctx_ != nullptr) {
        // libmodbus's own recovery sleeps and can retry forever; we recover ourselves.
        modbus_set_error_recovery(ctx_, MODBUS_ERROR_RECOVERY_NONE);
        modbus_set_slave(ctx_, kUnitId);
    }
    clear_cache();
}

Connection::~Connection() {
    if (ctx_ != nullptr) {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
}

uint8_t Connection::open() {
    std::lock_guard lock(mutex_);
    if (ctx_ == nullptr) return ORVAM_CONNECT_FAILED;
    return connect_locked() ? ORVAM_OK : ORVAM_CONNECT_FAILED;
}

void Connection::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    drop_locked();
}

bool Connection::connect_locked() {
    // libmodbus waits for the connect with the response time-out.
    set_timeout(ctx_, timeouts_.connect, modbus_set_response_timeout);
    if (modbus_connect(ctx_) != 0) {
        modbus_close(ctx_);
        retry_after_ = Clock::now() + kReconnectInterval;
        return false;
    }
    set_timeout(ctx_, timeouts_.response, modbus_set_response_timeout);
    set_timeout(ctx_, timeouts_.response, modbus_set_byte_timeout);
    int one = 1;
    setsockopt(modbus_get_socket(ctx_), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    connected_ = true;
    return true;
}

void Connection::drop_locked() {
    if (connected_) modbus_close(ctx_);
    connected_ = false;
    // A module that just failed is not asked again for a second: a dead module
    // costs a caller about one time-out a second, not one a call.
    retry_after_ = Clock::now() + kReconnectInterval;
}

template <typename Op>
uint8_t Connection::transfer(Op&& op) {
    std::lock_guard lock(mutex_);
    if (closed_) return ORVAM_INVALID_HANDLE;
    if (!connected_) {
        if (Clock::now() < retry_after_) return ORVAM_CONNECTION_LOST;
        if (!connect_locked()) return ORVAM_CONNECT_FAILED;
        // The module may have restarted with other settings.
        clear_cache();
    }
    errno = 0;
    if (op(ctx_) >= 0) return ORVAM_OK;
    Failure failure = classify_errno(errno);
    // A late answer must never be taken for the answer to a later request.
    if (failure.drop_link) drop_locked();
    return failure.status;
}

uint8_t Connection::read_registers(int area, int first, uint16_t* words, int count) {
    return transfer([&](modbus_t* ctx) {
        return area == ORVAM_AREA_INPUT_REGISTERS ? modbus_read_input_registers(ctx, first - 1, count, words)
                                                  : modbus_read_registers(ctx, first - 1, count, words);
    });
}

uint8_t Connection::write_registers(int first, const uint16_t* words, int count) {
    return transfer([&](modbus_t* ctx) {
        return count == 1 ? modbus_write_register(ctx, first - 1, words[0])
                          : modbus_write_registers(ctx, first - 1, count, words);
    });
}

uint8_t Connection::read_bits(int area, int first, uint8_t* bits, int count) {
    return transfer([&](modbus_t* ctx) {
        return area == ORVAM_AREA_DISCRETE_INPUTS ? modbus_read_input_bits(ctx, first - 1, count, bits)
                                                  : modbus_read_bits(ctx, first - 1, count, bits);
    });
}

uint8_t Connection::write_bits(int first, const uint8_t* bits, int count) {
    return transfer([&](modbus_t* ctx) {
        return count == 1 ? modbus_write_bit(ctx, first - 1, bits[0])
                          : modbus_write_bits(ctx, first - 1, count, bits);
    });
}

uint32_t Connection::cached(uint32_t key) const { return cache_[key & 0xFF].load(); }

void Connection::cache(uint32_t key, uint32_t value) { cache_[key & 0xFF].store(value & 0xFFFF); }

void Connection::clear_cache() {
    for (auto& cell : cache_) cell.store(ORVAM_CACHE_EMPTY);
}

}  // namespace tarvix::component
