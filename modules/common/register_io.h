// Single-register transfers as every library makes them: reads pass the register
// count as buffer length and count, writes move one holding register with 1, 1, 0.
#pragma once

#include <cstdint>

#include "tarvix/OrvamApisR.h"

namespace tarvix::frame {

inline uint32_t read_holding(uint32_t handle, int32_t first, uint16_t* words, int32_t count = 1) {
    return Orvam_ReadModuleValues(handle, ORVAM_AREA_HOLDING_REGISTERS, first, words, count, count);
}

inline uint32_t read_input(uint32_t handle, int32_t first, uint16_t* words, int32_t count = 1) {
    return Orvam_ReadModuleValues(handle, ORVAM_AREA_INPUT_REGISTERS, first, words, count, count);
}

inline uint32_t write_holding(uint32_t handle, int32_t number, uint16_t value) {
    return Orvam_WriteModuleValues(handle, number, &value, 1, 1, 0);
}

// The value a module takes as "carry out this action".
constexpr uint16_t kCommand = 0xFF00;

}  // namespace tarvix::frame
