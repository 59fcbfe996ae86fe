// Status composition: a library keeps only the low byte of a result and adds its own base.
#pragma once

#include <cstdint>

#include "tarvix/status.h"

namespace tarvix::frame {

constexpr uint32_t compose(uint32_t base, uint32_t result) { return base + (result & 0xFFu); }

constexpr bool failed(uint32_t result) { return (result & 0xFFu) != 0; }

}  // namespace tarvix::frame
