// Input range of the three input modules: holding register 11, cached under
// cache_key::kInputRange (system/cache_keys.h).
// The range functions' own error base is TARVIX_BASE_INPUT_RANGE.
#pragma once

#include <cstdint>

namespace tarvix::frame {

// Read register 11; on success cache the code, then store it when `code` is not null.
uint8_t get_input_range(uint32_t handle, uint8_t* code);
// Write the code's low byte to register 11; on success cache it.
uint8_t set_input_range(uint32_t handle, uint32_t code);

// The range code in force: from the cache while the copy is younger than
// cache_key::kSettingsMaxAgeMs, else read through get_input_range.
uint8_t lookup_range(uint32_t handle, uint8_t* code);

}  // namespace tarvix::frame
