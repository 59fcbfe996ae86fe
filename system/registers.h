// Holding registers that every module model shares.
#pragma once

#include <cstdint>

namespace tarvix::sys {

constexpr int32_t kWatchdogSwitch = 1;   // write 0xFF00 on / 0 off; read nonzero = on
constexpr int32_t kWatchdogTimeout = 2;  // tenths of the time-out, unsigned
constexpr int32_t kWatchdogReset = 3;    // write 0xFF00
constexpr int32_t kFirmware = 4;
constexpr int32_t kModelCode = 5;  // write 0x0F0F: restore factory coefficients
constexpr int32_t kResetStatus = 6;
constexpr int32_t kPassword = 1000;  // 1000 in force, 1001-1003 two characters each

constexpr uint16_t kRestoreCoefficients = 0x0F0F;
// Counts of the time-out register per second. Readings divide by it rather than multiply
// by its inverse, so 3 counts read 0.3 s exactly, not 0.30000000000000004.
constexpr double kWatchdogCountsPerSecond = 10.0;

}  // namespace tarvix::sys
