// Cold-junction compensation of the models that have it.
#pragma once

#include "catalog.h"
#include "tc_registers.h"

namespace tarvix::catalog {

// The CJC offset in degrees Celsius (no library function reads it), from the
// thermocouple library's register header, as are the offsets the register holds.
using tc::kCjcOffsetHighest;
using tc::kCjcOffsetLowest;
using tc::read_cjc_offset;

}  // namespace tarvix::catalog
