#include <cstdio>

#include "register_io.h"
#include "registers.h"
#include "status.h"
#include "tarvix/TarvixAPIr.h"

using namespace tarvix::frame;
using namespace tarvix::sys;

namespace {

// Four hex digits and a NUL.
constexpr uint32_t kMinTextSize = 5;

uint32_t read_as_hex(uint32_t handle, int32_t number, uint32_t cache_key, char* buffer, uint32_t size) {
    if (buffer == nullptr) return 0;
    if (size < kMinTextSize) return TARVIX_BASE_SYSTEM + TARVIX_STATUS_BUFFER_TOO_SMALL;
    uint16_t word = 0;
    uint32_t result = read_holding(handle, number, &word);
    if (failed(result)) return result;
    std::snprintf(buffer, size, "%X", static_cast<unsigned>(word));
    Orvam_SetCachedValue(handle, cache_key, word);
    return result;
}

}  // namespace

extern "C" {

TARVIX_API uint32_t SYS_GetModuleName(uint32_t handle, char* buffer, uint32_t size) {
    return read_as_hex(handle, kModelCode, kCacheModelCode, buffer, size);
}

TARVIX_API uint32_t SYS_GetModuleFirmware(uint32_t handle, char* buffer, uint32_t size) {
    return read_as_hex(handle, kFirmware, kCacheFirmware, buffer, size);
}

TARVIX_API uint32_t SYS_ResotreCoeff(uint32_t handle) {
    return compose(TARVIX_BASE_SYSTEM, write_holding(handle, kModelCode, kRestoreCoefficients));
}

TARVIX_API uint32_t SYS_GetResetStatus(uint32_t handle, uint16_t* value) {
    uint16_t word = 0;
    uint32_t result = read_holding(handle, kResetStatus, &word);
    if (!failed(result) && value != nullptr) *value = word;
    return result;
}

}  // extern "C"
