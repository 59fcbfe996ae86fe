// Settings records: the caller marks items in a request mask; the library clears
// the result mask, transfers each chosen item in order, marks each one that reached
// the module, goes on after a failed one, and reports 0x0B if any failed.
#pragma once

#include <cstdint>

#include "status_byte.h"

namespace tarvix::frame {

// `transfer(i)` moves item i and returns its status byte. Bits of the request
// mask at `items` and above are ignored; a mask with no chosen item transfers nothing.
template <typename Transfer>
uint8_t walk_record(uint8_t request, uint8_t* result, int items, Transfer&& transfer) {
    *result = 0;
    bool any_failed = false;
    for (int i = 0; i < items; ++i) {
        if ((request >> i & 1u) == 0) continue;
        if (transfer(i) == kOk) *result = static_cast<uint8_t>(*result | 1u << i);
        else any_failed = true;
    }
    return any_failed ? kItemsFailed : kOk;
}

}  // namespace tarvix::frame
