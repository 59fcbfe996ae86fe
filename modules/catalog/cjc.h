// Cold-junction compensation of the models that have it.
#pragma once

#include "catalog.h"

namespace tarvix::catalog {

// The CJC offset in degrees Celsius, read from its register (no library reads it).
uint8_t read_cjc_offset(uint32_t handle, double* celsius);

// Offsets the register holds: hundredths of a degree, signed 16-bit.
constexpr double kCjcOffsetLowest = -327.68;
constexpr double kCjcOffsetHighest = 327.67;

}  // namespace tarvix::catalog
