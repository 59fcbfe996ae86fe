// Reading and limit divisors of every input range code 0-255.
#pragma once

#include <cstdint>

namespace tarvix::frame {

double reading_divisor(uint8_t code);
double limit_divisor(uint8_t code);

}  // namespace tarvix::frame
