// The 7373's own registers, told once: the thermocouple library writes them and
// the catalog reads the CJC offset (which the library has no getter for) from here.
#pragma once

#include <cstdint>

namespace tarvix::tc {

constexpr int32_t kCjcTemperature = 32;  // tenths of a degree
constexpr int32_t kCjcCalibrate = 33;
constexpr int32_t kCjcOffset = 34;  // hundredths of a degree
constexpr double kCjcTemperatureScale = 0.1;
constexpr double kCjcOffsetCounts = 100.0;

}  // namespace tarvix::tc
