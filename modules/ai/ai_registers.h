// The 7362's registers and range codes, told once: the voltage and current input
// library serves them, and the catalog reads the trap slots by kTraps.
#pragma once

#include <cstdint>

#include "input_module.h"
#include "range_names.h"
#include "snmp_traps.h"
#include "tarvix/status.h"

namespace tarvix::ai {

// Register 5 of every 7362 reads this.
constexpr uint16_t kModelCode = 0x7362;

// The input range codes the module offers.
// clang-format off
inline constexpr frame::RangeName kRanges[] = {
    {.code = 8, .name = "+/-10 V", .unit = "V", .low = -10, .high = 10},
    {.code = 9, .name = "+/-5 V", .unit = "V", .low = -5, .high = 5},
    {.code = 10, .name = "+/-1 V", .unit = "V", .low = -1, .high = 1},
    {.code = 11, .name = "+/-500 mV", .unit = "mV", .low = -500, .high = 500},
    {.code = 12, .name = "+/-150 mV", .unit = "mV", .low = -150, .high = 150},
    {.code = 13, .name = "+/-20 mA", .unit = "mA", .low = -20, .high = 20},
};
// clang-format on

inline constexpr frame::TrapRegisters kTraps{.count = 32, .first_slot = 33, .reset = 41};

// clang-format off
inline constexpr frame::InputModule kModule{
    .base = TARVIX_BASE_AI,
    .channels = 8,
    .disable_register = 30,
    .channel_bits = 0xFF,
    .alarm_info_register = 31,
    .alarm_info_bits = 0xFF,
    .traps = kTraps,
};
// clang-format on

}  // namespace tarvix::ai
