// A module swapped behind the same address must not receive another model's
// writes: before a model library's first transfer on each link (the first
// connect and every reconnect) the module's model code is read and compared.
#pragma once

#include <cstdint>

namespace tarvix::frame {

// 0 when the module on this link is `model` (register 5 read once per link and
// kept in the value cache, which the component empties whenever a link ends or
// begins); kWrongModel for any other model; the read's status byte when it failed.
uint8_t check_model(uint32_t handle, uint16_t model);

// The model code this link has read (by SYS_GetModuleName or check_model), or
// ORVAM_CACHE_EMPTY when none yet; returns the cache lookup's status byte
// (ORVAM_INVALID_HANDLE once the handle is released). No transfer.
uint8_t cached_model_code(uint32_t handle, uint32_t* code);

}  // namespace tarvix::frame
