#include "input_range.h"

#include "cache_keys.h"
#include "register_io.h"

namespace tarvix::frame {
namespace {
constexpr int32_t kRangeRegister = 11;  // the same on every input model
constexpr uint32_t kRangeCacheKey = cache_key::kInputRange;
}  // namespace

uint8_t get_input_range(uint32_t handle, uint8_t* code) {
    uint16_t word = 0;
    if (uint8_t status = read_holding(handle, kRangeRegister, &word); status != kOk) return status;
    auto byte = static_cast<uint8_t>(word & 0xFF);
    Orvam_SetCachedValue(handle, kRangeCacheKey, byte);
    if (code != nullptr) *code = byte;
    return kOk;
}

uint8_t set_input_range(uint32_t handle, uint32_t code) {
    auto byte = static_cast<uint8_t>(code & 0xFF);
    uint8_t status = write_holding(handle, kRangeRegister, byte);
    // A refused write changed nothing; a lost one ends the link, and with it every copy.
    if (status == kOk) Orvam_SetCachedValue(handle, kRangeCacheKey, byte);
    return status;
}

uint8_t lookup_range(uint32_t handle, uint8_t* code) {
    uint32_t cached = ORVAM_CACHE_EMPTY;
    if (uint8_t status =
            status_of(Orvam_GetCachedValueWithin(handle, kRangeCacheKey, cache_key::kSettingsMaxAgeMs, &cached));
        status != kOk)
        return status;
    if (cached == ORVAM_CACHE_EMPTY) return get_input_range(handle, code);
    *code = static_cast<uint8_t>(cached);
    return kOk;
}

}  // namespace tarvix::frame
