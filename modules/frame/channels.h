// Channel numbers as every library takes them: the low byte of a 32-bit argument.
#pragma once

#include <cstdint>

#include "tarvix/channels.h"

namespace tarvix::frame {

// The channel number that selects the all-channels form of a function.
constexpr uint8_t kAllChannels = TARVIX_ALL_CHANNELS;

constexpr uint8_t channel_of(uint32_t argument) { return static_cast<uint8_t>(argument & 0xFFu); }

}  // namespace tarvix::frame
