// MOD_ CJC functions: the thermocouple library's, and the offset read it lacks.
#include "cjc.h"

#include <cmath>

#include "guard.h"
#include "tarvix/Tarvix7373r.h"
#include "tarvix/TarvixAPIr.h"

namespace tarvix::catalog {
namespace {

// Runs ahead of each thermocouple call in these exports, so a module of a model without the CJC
// feature is refused instead of being sent another model's registers. detect may use the cached
// code, so this need not cost a transfer.
uint8_t with_cjc(uint32_t handle) {
    const Model* m = nullptr;
    if (uint8_t status = detect(handle, &m, nullptr, 0); status != kOk) return status;
    return (m->features & TARVIX_MOD_CJC) ? kOk : kInvalidArgument;
}

}  // namespace

}  // namespace tarvix::catalog

using namespace tarvix;
using namespace tarvix::catalog;

extern "C" {

TARVIX_API uint32_t MOD_GetCjc(uint32_t handle, double* celsius) {
    return exported([&]() -> uint8_t {
        // Checked before with_cjc, so a null pointer is refused without touching the module.
        if (celsius == nullptr) return kInvalidArgument;
        if (uint8_t status = with_cjc(handle); status != kOk) return status;
        return status_of(TC_GetCJCValue(handle, celsius));
    });
}

TARVIX_API uint32_t MOD_GetCjcOffset(uint32_t handle, double* celsius) {
    return exported([&]() -> uint8_t {
        if (celsius == nullptr) return kInvalidArgument;
        if (uint8_t status = with_cjc(handle); status != kOk) return status;
        // Already a plain status byte, so it needs no status_of, unlike the TC_ calls.
        return read_cjc_offset(handle, celsius);
    });
}

TARVIX_API uint32_t MOD_SetCjcOffset(uint32_t handle, double celsius) {
    return exported([&]() -> uint8_t {
        // Both limits are allowed. NaN fails both comparisons in `within` and is refused here too.
        if (!within(celsius, kCjcOffsetLowest, kCjcOffsetHighest)) return kInvalidArgument;
        if (uint8_t status = with_cjc(handle); status != kOk) return status;
        return status_of(TC_SetCJCOffset(handle, celsius));
    });
}

TARVIX_API uint32_t MOD_CalibrateCjc(uint32_t handle) {
    return exported([&]() -> uint8_t {
        if (uint8_t status = with_cjc(handle); status != kOk) return status;
        return status_of(TC_CalibrateCJC(handle));
    });
}

}  // extern "C"
