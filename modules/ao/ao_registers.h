// The 7319's registers, range codes and slew rate codes, told once: the analog
// output library serves them, and the catalog reads the trap slots by kTraps and
// checks slew rate codes against kHighestSlewCode.
#pragma once

#include <cstdint>

#include "counts.h"
#include "output_module.h"
#include "range_names.h"
#include "snmp_traps.h"
#include "tarvix/Tarvix7319r.h"
#include "tarvix/status.h"

namespace tarvix::ao {

// Register 5 of every 7319 reads this.
constexpr uint16_t kModelCode = 0x7319;

// The output range codes the module offers.
// clang-format off
inline constexpr frame::RangeName kRanges[] = {
    {.code = 0, .name = "0 to +10 V", .unit = "V", .low = 0, .high = 10},
    {.code = 1, .name = "+/-10 V", .unit = "V", .low = -10, .high = 10},
    {.code = 2, .name = "0 to 20 mA", .unit = "mA", .low = 0, .high = 20},
};
// clang-format on

// Slew rate codes run from 0 to this one; the module keeps four bits of each.
constexpr uint8_t kHighestSlewCode = AO_HIGHEST_SLEW_CODE;

// No trap reset on this model.
inline constexpr frame::TrapRegisters kTraps{.count = 29, .first_slot = 30, .reset = 0};

// clang-format off
inline constexpr frame::OutputModule kModule{
    .base = TARVIX_BASE_AO,
    .channels = 4,
    .slew_rates = 9,
    .ranges = 10,
    .power_on = 11,
    .outputs = 23,
    .counts_per_unit = 1000.0,
    .traps = kTraps,
};
// clang-format on
static_assert(kModule.channels <= frame::kMaxOutputChannels);
// The configuration is read in one transfer of two registers: slew rates, then ranges.
static_assert(kModule.ranges == kModule.slew_rates + 1);

// A power-on register's word (AO_GetPowerOnValue) in the unit of the output's range.
inline double power_on_value(uint16_t word) { return frame::scaled(word, kModule.counts_per_unit); }

}  // namespace tarvix::ao
