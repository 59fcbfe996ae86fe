// The check every register transfer of a library passes first.
#pragma once

#include <cstdint>

namespace tarvix {

// Decides before every transfer of register_io.h whether it may go (0) or not (its
// status byte). Each library that transfers through register_io.h defines it once; the
// kit's libraries are shared objects with hidden symbols, so each keeps its own.
// The system library lets every transfer through; a model library first checks,
// once per link, that the module answering is the model it serves.
uint8_t before_transfer(uint32_t handle);

}  // namespace tarvix
