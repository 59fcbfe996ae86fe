// The 7373's registers and range codes, told once: the thermocouple library serves
// them, and the catalog reads the trap slots by kTraps and the CJC offset (which the
// library has no getter for) through read_cjc_offset.
#pragma once

#include <cstdint>

#include "input_module.h"
#include "range_names.h"
#include "register_io.h"
#include "snmp_traps.h"
#include "tarvix/status.h"

namespace tarvix::tc {

// Register 5 of every 7373 reads this.
constexpr uint16_t kModelCode = 0x7373;

// The input range codes the module offers.
// clang-format off
inline constexpr frame::RangeName kRanges[] = {
    {.code = 0, .name = "+/-15 mV", .unit = "mV"},
    {.code = 1, .name = "+/-50 mV", .unit = "mV"},
    {.code = 2, .name = "+/-100 mV", .unit = "mV"},
    {.code = 3, .name = "+/-500 mV", .unit = "mV"},
    {.code = 4, .name = "+/-1 V", .unit = "V"},
    {.code = 5, .name = "+/-2.5 V", .unit = "V"},
    {.code = 6, .name = "+/-20 mA", .unit = "mA"},
    {.code = 14, .name = "J type thermocouple, -100 to 900 °C", .unit = "°C"},
    {.code = 15, .name = "K type thermocouple, -100 to 1000 °C", .unit = "°C"},
    {.code = 16, .name = "T type thermocouple, -270 to 400 °C", .unit = "°C"},
    {.code = 17, .name = "E type thermocouple, -240 to 2310 °C", .unit = "°C"},
    {.code = 18, .name = "R type thermocouple, -50 to 1530 °C", .unit = "°C"},
    {.code = 19, .name = "S type thermocouple, -50 to 1700 °C", .unit = "°C"},
    {.code = 20, .name = "B type thermocouple, 0 to 1800 °C", .unit = "°C"},
    {.code = 21, .name = "N type thermocouple, -270 to 1300 °C", .unit = "°C"},
    {.code = 22, .name = "C type thermocouple, 10 to 2310 °C", .unit = "°C"},
};
// clang-format on

inline constexpr frame::TrapRegisters kTraps{.count = 35, .first_slot = 36, .reset = 44};

// No alarm registers.
// clang-format off
inline constexpr frame::InputModule kModule{
    .base = TARVIX_BASE_TC,
    .channels = 8,
    .disable_register = 30,
    .channel_bits = 0xFF,
    .traps = kTraps,
};
// clang-format on

// Cold-junction compensation.
constexpr int32_t kCjcTemperature = 32;  // tenths of a degree
constexpr int32_t kCjcCalibrate = 33;
constexpr int32_t kCjcOffset = 34;  // hundredths of a degree, signed 16-bit
// Counts per degree. Readings divide by it, as the channel readings divide by their
// divisors, so 252 counts read 25.2 exactly.
constexpr double kCjcTemperatureCounts = 10.0;
constexpr double kCjcOffsetCounts = 100.0;
// The offsets the register holds, in degrees.
constexpr double kCjcOffsetLowest = -32768 / kCjcOffsetCounts;
constexpr double kCjcOffsetHighest = 32767 / kCjcOffsetCounts;

// The CJC offset in degrees, as TC_SetCJCOffset writes it; the read's status byte.
// Through the calling library's register transfers, so its model check comes first.
inline uint8_t read_cjc_offset(uint32_t handle, double* celsius) {
    uint16_t word = 0;
    uint8_t status = read_holding(handle, kCjcOffset, &word);
    if (status == kOk && celsius != nullptr) *celsius = static_cast<int16_t>(word) / kCjcOffsetCounts;
    return status;
}

}  // namespace tarvix::tc
