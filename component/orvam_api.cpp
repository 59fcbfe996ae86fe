// The exported register transfers: argument checks, then one transfer on the link.
#include <modbus.h>

#include "registry.h"
#include "trace.h"
#include "tarvix/OrvamApisR.h"

using tarvix::component::Connection;
using tarvix::component::find_connection;
using tarvix::component::traced;

namespace {

constexpr int32_t kLastNumber = 65536;  // protocol addresses 0..65535

bool span_fits(int32_t first, int32_t count, int32_t limit) {
    return count >= 1 && count <= limit && first >= 1 && first - 1 <= kLastNumber - count;
}

int32_t bytes_for(int32_t bits) { return (bits + 7) / 8; }

}  // namespace

extern "C" {

TARVIX_API uint32_t Orvam_ReadModuleValues(uint32_t connection, int32_t area, int32_t first,
                                           uint16_t* buffer, int32_t length, int32_t count) {
    auto link = find_connection(connection);
    if (!link) return ORVAM_INVALID_HANDLE;
    if ((area != ORVAM_AREA_INPUT_REGISTERS && area != ORVAM_AREA_HOLDING_REGISTERS) || buffer == nullptr ||
        !span_fits(first, count, MODBUS_MAX_READ_REGISTERS) || length < count)
        return ORVAM_INVALID_ARGUMENT;
    uint8_t function = area == ORVAM_AREA_HOLDING_REGISTERS ? 3 : 4;
    return traced(connection, function, first, count, buffer,
                  [&] { return link->read_registers(area, first, buffer, count); });
}

TARVIX_API uint32_t Orvam_WriteModuleValues(uint32_t connection, int32_t first, const uint16_t* buffer,
                                            int32_t length, int32_t count, int32_t /*reserved*/) {
    auto link = find_connection(connection);
    if (!link) return ORVAM_INVALID_HANDLE;
    if (buffer == nullptr || !span_fits(first, count, MODBUS_MAX_WRITE_REGISTERS) || length < count)
        return ORVAM_INVALID_ARGUMENT;
    return traced(connection, count == 1 ? 6 : 16, first, count, buffer,
                  [&] { return link->write_registers(first, buffer, count); });
}

TARVIX_API uint32_t Orvam_ReadDiscreteModuleValues(uint32_t connection, int32_t area, int32_t first,
                                                   uint8_t* buffer, int32_t length, int32_t count) {
    auto link = find_connection(connection);
    if (!link) return ORVAM_INVALID_HANDLE;
    if ((area != ORVAM_AREA_COILS && area != ORVAM_AREA_DISCRETE_INPUTS) || buffer == nullptr ||
        !span_fits(first, count, MODBUS_MAX_READ_BITS) || length < bytes_for(count))
        return ORVAM_INVALID_ARGUMENT;
    uint8_t bits[MODBUS_MAX_READ_BITS];  // one byte per bit, as libmodbus delivers them
    uint8_t function = area == ORVAM_AREA_COILS ? 1 : 2;
    uint8_t status = traced(connection, function, first, count, bits,
                            [&] { return link->read_bits(area, first, bits, count); });
    if (status != ORVAM_OK) return status;
    for (int32_t i = 0; i < bytes_for(count); ++i) buffer[i] = 0;
    for (int32_t i = 0; i < count; ++i)
        if (bits[i]) buffer[i / 8] = static_cast<uint8_t>(buffer[i / 8] | (1u << (i % 8)));
    return ORVAM_OK;
}

TARVIX_API uint32_t Orvam_WriteDiscreteModuleValues(uint32_t connection, int32_t first, const uint8_t* buffer,
                                                    int32_t length, int32_t count, int32_t /*reserved*/) {
    auto link = find_connection(connection);
    if (!link) return ORVAM_INVALID_HANDLE;
    if (buffer == nullptr || !span_fits(first, count, MODBUS_MAX_WRITE_BITS) || length < bytes_for(count))
        return ORVAM_INVALID_ARGUMENT;
    uint8_t bits[MODBUS_MAX_WRITE_BITS];
    for (int32_t i = 0; i < count; ++i) bits[i] = (buffer[i / 8] >> (i % 8)) & 1u;
    return traced(connection, count == 1 ? 5 : 15, first, count, bits,
                  [&] { return link->write_bits(first, bits, count); });
}

TARVIX_API uint32_t Orvam_GetCachedValue(uint32_t connection, uint32_t key, uint32_t* value) {
    auto link = find_connection(connection);
    if (!link) return ORVAM_INVALID_HANDLE;
    if (key > 255 || value == nullptr) return ORVAM_INVALID_ARGUMENT;
    *value = link->cached(key);
    return ORVAM_OK;
}

TARVIX_API uint32_t Orvam_SetCachedValue(uint32_t connection, uint32_t key, uint32_t value) {
    auto link = find_connection(connection);
    if (!link) return ORVAM_INVALID_HANDLE;
    if (key > 255) return ORVAM_INVALID_ARGUMENT;
    link->cache(key, value);
    return ORVAM_OK;
}

TARVIX_API uint32_t Orvam_CreateConnection(uint32_t* cell, const char* address) {
    if (cell == nullptr) return ORVAM_INVALID_ARGUMENT;
    *cell = 0;
    // Nothing may leave the C interface as an exception; only allocation can throw here.
    try {
        auto endpoint = tarvix::component::parse_address(address);
        if (!endpoint) return ORVAM_INVALID_ADDRESS;
        auto link = std::make_shared<Connection>(*endpoint, tarvix::component::Timeouts::from_environment());
        uint8_t status = link->open();
        if (status != ORVAM_OK) return status;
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

TARVIX_API uint32_t Orvam_DestroyConnection(uint32_t connection) {
    auto link = tarvix::component::unregister_connection(connection);
    if (!link) return ORVAM_INVALID_HANDLE;
    tarvix::component::forget_connection(connection);
    link->close();
    return ORVAM_OK;
}

}  // extern "C"
