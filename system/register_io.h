// Register transfers as every library makes them, each returning the status
// byte of the component's result. Reads pass the register count as buffer
// length and count; writes move one holding register with 1, 1, 0.
#pragma once

#include <cstdint>

#include "before_transfer.h"  // every transfer below asks it first
#include "status_byte.h"
#include "tarvix/OrvamApisR.h"

namespace tarvix {

// The value a module takes as "carry out this action".
constexpr uint16_t kCommand = 0xFF00;

// `count` registers of `area` into `words`, which holds `length` of them.
inline uint8_t read_registers(uint32_t handle, int32_t area, int32_t first, uint16_t* words, int32_t length,
                              int32_t count) {
    if (uint8_t status = before_transfer(handle); status != kOk) return status;
    return status_of(Orvam_ReadModuleValues(handle, area, first, words, length, count));
}

inline uint8_t read_holding(uint32_t handle, int32_t first, uint16_t* words, int32_t count = 1) {
    return read_registers(handle, ORVAM_AREA_HOLDING_REGISTERS, first, words, count, count);
}

inline uint8_t read_input(uint32_t handle, int32_t first, uint16_t* words, int32_t count = 1) {
    return read_registers(handle, ORVAM_AREA_INPUT_REGISTERS, first, words, count, count);
}

inline uint8_t write_holding(uint32_t handle, int32_t number, uint16_t value) {
    if (uint8_t status = before_transfer(handle); status != kOk) return status;
    return status_of(Orvam_WriteModuleValues(handle, number, &value, 1, 1, 0));
}

// Bits of coils (area 0) or discrete inputs (area 1), packed from bit 0 of the first byte.
inline uint8_t read_bits(uint32_t handle, int32_t area, int32_t first, uint8_t* bytes, int32_t length, int32_t count) {
    if (uint8_t status = before_transfer(handle); status != kOk) return status;
    return status_of(Orvam_ReadDiscreteModuleValues(handle, area, first, bytes, length, count));
}

inline uint8_t write_coils(uint32_t handle, int32_t first, const uint8_t* bytes, int32_t length, int32_t count) {
    if (uint8_t status = before_transfer(handle); status != kOk) return status;
    return status_of(Orvam_WriteDiscreteModuleValues(handle, first, bytes, length, count, 0));
}

}  // namespace tarvix
