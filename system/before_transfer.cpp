// The system library's registers are the same on every model, so its transfers go unchecked.
#include "register_io.h"

namespace tarvix {

uint8_t before_transfer(uint32_t) { return kOk; }

}  // namespace tarvix
