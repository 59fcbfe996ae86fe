/*
 * Keeps the cached range code in step with the register: successful reads and writes both refresh
 * it, and lookup_range goes to the module when the cache is empty.
 */
#include "input_range.h"

#include "register_io.h"
#include "status.h"

namespace tarvix::frame {
namespace {
constexpr int32_t kRangeRegister = 11;
constexpr uint32_t kRangeCacheKey = 35;
}  // namespace

uint32_t get_input_range(uint32_t handle, uint8_t* code) {
    uint16_t word = 0;
    uint32_t result = read_holding(handle, kRangeRegister, &word);
    if (failed(result)) return compose(TARVIX_BASE_INPUT_RANGE, result);
    auto byte = static_cast<uint8_t>(word & 0xFF);
    Orvam_SetCachedValue(handle, kRangeCacheKey, byte);
    if (code != nullptr) *code = byte;
    return TARVIX_BASE_INPUT_RANGE;
}

uint32_t set_input_range(uint32_t handle, uint32_t code) {
    auto byte = static_cast<uint8_t>(code & 0xFF);
    uint32_t result = write_holding(handle, kRangeRegister, byte);
    // A failed write leaves the cached code as it was.
    if (!failed(result)) Orvam_SetCachedValue(handle, kRangeCacheKey, byte);
    return compose(TARVIX_BASE_INPUT_RANGE, result);
}

uint8_t lookup_range(uint32_t handle, uint8_t* code) {
    uint32_t cached = ORVAM_CACHE_EMPTY;
    uint32_t result = Orvam_GetCachedValue(handle, kRangeCacheKey, &cached);
    if (failed(result)) return static_cast<uint8_t>(result);
    if (cached != ORVAM_CACHE_EMPTY) {
        *code = static_cast<uint8_t>(cached);
        return 0;
    }
    // The mask strips the base that get_input_range added, leaving the status byte; this relies on
    // the base having a zero low byte.
    return static_cast<uint8_t>(get_input_range(handle, code) & 0xFF);
}

}  // namespace tarvix::frame
