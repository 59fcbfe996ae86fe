// The exported register transfers: argument checks, the request built once, then one transfer on the link.
#include "registry.h"
#include "script.h"
#include "tarvix/OrvamApisR.h"
#include "trace.h"
#include "wire.h"

using tarvix::component::Connection;
using tarvix::component::find_connection;
namespace wire = tarvix::component::wire;
using tarvix::component::traced;
using tarvix::component::Script;

namespace {

constexpr int32_t kLastNumber = 65536;  // protocol addresses 0..65535

// The order of the tests keeps the arithmetic in range: count and first are known to be at least 1
// before either is subtracted, and no sum is formed that could overflow. With count 125 the
// largest first allowed is 65412, since 65411 <= 65536 - 125; that span ends exactly at number
// 65536.
bool span_fits(int32_t first, int32_t count, int32_t limit) {
    return count >= 1 && count <= limit && first >= 1 && first - 1 <= kLastNumber - count;
}

// Rounds up to whole bytes: 8 bits take 1 byte, 9 bits take (9 + 7) / 8 = 2.
int32_t bytes_for(int32_t bits) { return (bits + 7) / 8; }

// Numbers are 1-based; the protocol counts from 0.
uint16_t protocol_address(int32_t first) { return static_cast<uint16_t>(first - 1); }

// The lowest bit of each byte comes first: entry 10 is taken from packed[1], shifted right by 2.
// Writes exactly count entries, each 0 or 1.
void unpack(const uint8_t* packed, uint8_t* bits, int32_t count) {
    for (int32_t i = 0; i < count; ++i) bits[i] = (packed[i / 8] >> (i % 8)) & 1u;
}

}  // namespace

extern "C" {

TARVIX_API uint32_t Orvam_ReadModuleValues(uint32_t connection, int32_t area, int32_t first, uint16_t* buffer,
                                           int32_t length, int32_t count) {
    // This shared_ptr keeps the connection alive until the call returns, even if another thread
    // destroys the handle meanwhile.
    auto link = find_connection(connection);
    if (!link) return ORVAM_INVALID_HANDLE;
    // Here length counts registers, like count. All of this is checked before the casts below,
    // which narrow both numbers to 16 bits.
    if ((area != ORVAM_AREA_INPUT_REGISTERS && area != ORVAM_AREA_HOLDING_REGISTERS) || buffer == nullptr ||
        !span_fits(first, count, wire::kMaxReadRegisters) || length < count)
        return ORVAM_INVALID_ARGUMENT;
    // Function 3 reads holding registers and 4 reads input registers. The casts lose nothing:
    // span_fits has bounded count by the protocol limit and first by 65536, which becomes address
    // 65535.
    const wire::Request request{.function = static_cast<uint8_t>(area == ORVAM_AREA_HOLDING_REGISTERS ? 3 : 4),
                                .address = protocol_address(first),
                                .count = static_cast<uint16_t>(count)};
    // During a round on this thread the record answers and the link is not used. A deferred or
    // failed answer leaves the buffer as it was.
    if (Script* script = Script::current()) return script->answer(connection, request, buffer, nullptr);
    return traced(connection, request.function, first, count, buffer,
                  [&] { return link->transfer(request, buffer, nullptr); });
}

TARVIX_API uint32_t Orvam_WriteModuleValues(uint32_t connection, int32_t first, const uint16_t* buffer, int32_t length,
                                            int32_t count, int32_t /*reserved*/) {
    auto link = find_connection(connection);
    if (!link) return ORVAM_INVALID_HANDLE;
    if (buffer == nullptr || !span_fits(first, count, wire::kMaxWriteRegisters) || length < count)
        return ORVAM_INVALID_ARGUMENT;
    // A single register is written with function 6, several with 16. The request only points at
    // the caller's buffer, so that buffer must stay unchanged until the call returns.
    const wire::Request request{.function = static_cast<uint8_t>(count == 1 ? 6 : 16),
                                .address = protocol_address(first),
                                .count = static_cast<uint16_t>(count),
                                .words = buffer};
    if (Script* script = Script::current()) return script->answer(connection, request, nullptr, nullptr);
    return traced(connection, request.function, first, count, buffer,
                  [&] { return link->transfer(request, nullptr, nullptr); });
}

TARVIX_API uint32_t Orvam_ReadDiscreteModuleValues(uint32_t connection, int32_t area, int32_t first, uint8_t* buffer,
                                                   int32_t length, int32_t count) {
    auto link = find_connection(connection);
    if (!link) return ORVAM_INVALID_HANDLE;
    // Unlike the register calls, length and count have different units here: length is in packed
    // bytes, count in bits. Reading 10 coils needs a length of at least 2.
    if ((area != ORVAM_AREA_COILS && area != ORVAM_AREA_DISCRETE_INPUTS) || buffer == nullptr ||
        !span_fits(first, count, wire::kMaxReadBits) || length < bytes_for(count))
        return ORVAM_INVALID_ARGUMENT;
    // Function 1 reads coils and 2 reads discrete inputs.
    const wire::Request request{.function = static_cast<uint8_t>(area == ORVAM_AREA_COILS ? 1 : 2),
                                .address = protocol_address(first),
                                .count = static_cast<uint16_t>(count)};
    if (Script* script = Script::current()) return script->answer(connection, request, nullptr, buffer);
    uint8_t bits[wire::kMaxReadBits];  // one byte per bit, for the trace only
    // The array is still unfilled when its pointer is passed to traced, so the unpacking has to
    // happen inside the lambda, once the answer is in. It is done only for a successful read with
    // tracing on; the caller's buffer gets the packed form either way.
    return traced(connection, request.function, first, count, bits, [&] {
        uint8_t status = link->transfer(request, nullptr, buffer);
        if (status == ORVAM_OK && tarvix::component::tracing()) unpack(buffer, bits, count);
        return status;
    });
}

TARVIX_API uint32_t Orvam_WriteDiscreteModuleValues(uint32_t connection, int32_t first, const uint8_t* buffer,
                                                    int32_t length, int32_t count, int32_t /*reserved*/) {
    auto link = find_connection(connection);
    if (!link) return ORVAM_INVALID_HANDLE;
    if (buffer == nullptr || !span_fits(first, count, wire::kMaxWriteBits) || length < bytes_for(count))
        return ORVAM_INVALID_ARGUMENT;
    // One bit goes out as function 5, several as 15; in both cases the request carries the
    // caller's packed bits.
    const wire::Request request{.function = static_cast<uint8_t>(count == 1 ? 5 : 15),
                                .address = protocol_address(first),
                                .count = static_cast<uint16_t>(count),
                                .bits = buffer};
    if (Script* script = Script::current()) return script->answer(connection, request, nullptr, nullptr);
    uint8_t bits[wire::kMaxWriteBits];  // one byte per bit, for the trace only
    // A write's values are known beforehand, so they are unpacked before the transfer rather than
    // inside the lambda as for a read.
    if (tarvix::component::tracing()) unpack(buffer, bits, count);
    return traced(connection, request.function, first, count, bits,
                  [&] { return link->transfer(request, nullptr, nullptr); });
}

TARVIX_API uint32_t Orvam_GetCachedValue(uint32_t connection, uint32_t key, uint32_t* value) {
    auto link = find_connection(connection);
    if (!link) return ORVAM_INVALID_HANDLE;
    // The key is checked against the cache's size before the cache is touched; on any error the
    // value is left unwritten.
    if (key >= tarvix::component::ValueCache::kKeys || value == nullptr) return ORVAM_INVALID_ARGUMENT;
    *value = link->cache().get(key);
    return ORVAM_OK;
}

TARVIX_API uint32_t Orvam_GetCachedValueWithin(uint32_t connection, uint32_t key, uint32_t max_age_ms,
                                               uint32_t* value) {
    auto link = find_connection(connection);
    if (!link) return ORVAM_INVALID_HANDLE;
    if (key >= tarvix::component::ValueCache::kKeys || value == nullptr) return ORVAM_INVALID_ARGUMENT;
    *value = link->cache().get_within(key, max_age_ms);
    return ORVAM_OK;
}

TARVIX_API uint32_t Orvam_SetCachedValue(uint32_t connection, uint32_t key, uint32_t value) {
    auto link = find_connection(connection);
    if (!link) return ORVAM_INVALID_HANDLE;
    if (key >= tarvix::component::ValueCache::kKeys) return ORVAM_INVALID_ARGUMENT;
    link->cache().set(key, value);
    return ORVAM_OK;
}

TARVIX_API uint32_t Orvam_CreateConnection(uint32_t* cell, const char* address) {
    // The zeros go through Timeouts::chosen like any other pair, so this call behaves as if the
    // caller had passed 0 for both.
    return Orvam_CreateConnectionWithTimeouts(cell, address, 0, 0);
}

// The cell is zeroed first and receives the id only as the last step, so after any failure with a
// non-null cell it holds 0, which is never a live id because ids start at 1.
TARVIX_API uint32_t Orvam_CreateConnectionWithTimeouts(uint32_t* cell, const char* address, int32_t connect_ms,
                                                       int32_t response_ms) {
    if (cell == nullptr) return ORVAM_INVALID_ARGUMENT;
    *cell = 0;
    // Nothing may leave the C interface as an exception; only allocation can throw here.
    try {
        auto endpoint = tarvix::component::parse_address(address);
        if (!endpoint) return ORVAM_INVALID_ADDRESS;
        auto timeouts = tarvix::component::Timeouts::chosen(connect_ms, response_ms);
        if (!timeouts) return ORVAM_INVALID_ARGUMENT;
        // Until it is registered below, the connection has no id, so no other call can reach it.
        auto link = std::make_shared<Connection>(*endpoint, *timeouts);
        // Within a script's round nothing may wait: the first transfer connects.
        if (Script::current() == nullptr) {
            uint8_t status = link->open();
            if (status != ORVAM_OK) return status;
        }
        // An id of 0 means the registry has run out. A link opened above is then closed before the
        // call fails.
        uint32_t id = tarvix::component::register_connection(link);
        if (id == 0) {
            link->close();
            return ORVAM_CONNECT_FAILED;
        }
        tarvix::component::name_connection(id, endpoint->host + ":" + std::to_string(endpoint->port));
        *cell = id;
        return ORVAM_OK;
    } catch (...) {
        return ORVAM_CONNECT_FAILED;
    }
}

TARVIX_API uint32_t Orvam_SetTimeouts(uint32_t connection, int32_t connect_ms, int32_t response_ms) {
    auto link = find_connection(connection);
    if (!link) return ORVAM_INVALID_HANDLE;
    // The same check as at creation, so a pair refused there is refused here too, and the old
    // time-outs stay in force.
    auto timeouts = tarvix::component::Timeouts::chosen(connect_ms, response_ms);
    if (!timeouts) return ORVAM_INVALID_ARGUMENT;
    link->set_timeouts(*timeouts);
    return ORVAM_OK;
}

TARVIX_API uint32_t Orvam_GetTimeouts(uint32_t connection, int32_t* connect_ms, int32_t* response_ms) {
    auto link = find_connection(connection);
    if (!link) return ORVAM_INVALID_HANDLE;
    const auto timeouts = link->timeouts();
    // Either pointer may be null, for a caller who wants just one of the two values.
    if (connect_ms != nullptr) *connect_ms = static_cast<int32_t>(timeouts.connect.count());
    if (response_ms != nullptr) *response_ms = static_cast<int32_t>(timeouts.response.count());
    return ORVAM_OK;
}

TARVIX_API uint32_t Orvam_DestroyConnection(uint32_t connection) {
    // The id leaves the registry first, so no later call can find the connection while it is being
    // closed. Calls that looked it up earlier still hold their own shared_ptr. Destroying the same
    // id twice gives ORVAM_INVALID_HANDLE the second time.
    auto link = tarvix::component::unregister_connection(connection);
    if (!link) return ORVAM_INVALID_HANDLE;
    tarvix::component::forget_connection(connection);
    link->close();
    return ORVAM_OK;
}

}  // extern "C"
