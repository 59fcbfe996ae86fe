// Input range of the three input modules: holding register 11, cached under key 35.
#pragma once

#include <cstdint>

namespace tarvix::frame {

// Read register 11; on success cache the code, then store it when `code` is not null.
uint32_t get_input_range(uint32_t handle, uint8_t* code);
// Write the code's low byte to register 11; on success cache it.
uint32_t set_input_range(uint32_t handle, uint32_t code);

// The range code in force: from the cache, else read through get_input_range.
// Returns the status byte of that read (0 when the cache had a code).
uint8_t lookup_range(uint32_t handle, uint8_t* code);

}  // namespace tarvix::frame
