// The 7341's registers and range codes, told once: the RTD input library serves
// them, and the catalog reads the trap slots by kTraps.
#pragma once

#include <cstdint>

#include "input_module.h"
#include "range_names.h"
#include "snmp_traps.h"
#include "tarvix/status.h"

namespace tarvix::rtd {

// Register 5 of every 7341 reads this.
constexpr uint16_t kModelCode = 0x7341;

// The input range codes the module offers.
// clang-format off
inline constexpr frame::RangeName kRanges[] = {
    {.code = 32, .name = "Pt100 a=0.00385, -100 to 100 °C", .unit = "°C", .low = -100, .high = 100},
    {.code = 33, .name = "Pt100 a=0.00385, 0 to 100 °C", .unit = "°C", .low = 0, .high = 100},
    {.code = 34, .name = "Pt100 a=0.00385, 0 to 200 °C", .unit = "°C", .low = 0, .high = 200},
    {.code = 35, .name = "Pt100 a=0.00385, 0 to 600 °C", .unit = "°C", .low = 0, .high = 600},
    {.code = 36, .name = "Pt100 a=0.003916, -100 to 100 °C", .unit = "°C", .low = -100, .high = 100},
    {.code = 37, .name = "Pt100 a=0.003916, 0 to 100 °C", .unit = "°C", .low = 0, .high = 100},
    {.code = 38, .name = "Pt100 a=0.003916, 0 to 200 °C", .unit = "°C", .low = 0, .high = 200},
    {.code = 39, .name = "Pt100 a=0.003916, 0 to 600 °C", .unit = "°C", .low = 0, .high = 600},
    {.code = 40, .name = "Ni, -80 to 100 °C", .unit = "°C", .low = -80, .high = 100},
};
// clang-format on

inline constexpr frame::TrapRegisters kTraps{.count = 35, .first_slot = 36, .reset = 44};

// Bits 4-7 of the disable mask and of the alarm info belong to no channel.
// clang-format off
inline constexpr frame::InputModule kModule{
    .base = TARVIX_BASE_RTD,
    .channels = 4,
    .disable_register = 22,
    .channel_bits = 0x0F,
    .alarm_info_register = 23,
    .alarm_info_bits = 0x0F,
    .traps = kTraps,
};
// clang-format on

}  // namespace tarvix::rtd
