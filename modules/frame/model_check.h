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

}  // namespace tarvix::frame
