#include <cstdio>

#include "cache_keys.h"
#include "register_io.h"
#include "registers.h"
#include "tarvix/TarvixAPIr.h"

using namespace tarvix;
using namespace tarvix::sys;

namespace {

// Four hex digits and a NUL.
constexpr uint32_t kMinTextSize = 5;

// Returns the read's status byte; a null buffer is success without a transfer.
uint8_t read_as_hex(uint32_t handle, int32_t number, uint32_t cache_key, char* buffer) {
    uint16_t word = 0;
    uint8_t status = read_holding(handle, number, &word);
    if (status != kOk) return status;
    std::snprintf(buffer, kMinTextSize, "%X", static_cast<unsigned>(word));
    Orvam_SetCachedValue(handle, cache_key, word);
    return kOk;
}

// The small-buffer refusal is a status code; everything else the component result.
uint32_t hex_text(uint32_t handle, int32_t number, uint32_t cache_key, char* buffer, uint32_t size) {
    if (buffer == nullptr) return kOk;
    if (size < kMinTextSize) return TARVIX_BASE_SYSTEM + kBufferTooSmall;
    return read_as_hex(handle, number, cache_key, buffer);
}

uint8_t read_reset_status(uint32_t handle, uint16_t* value) {
    uint16_t word = 0;
    uint8_t status = read_holding(handle, kResetStatus, &word);
    if (status == kOk && value != nullptr) *value = word;
    return status;
}

}  // namespace

extern "C" {

TARVIX_API uint32_t SYS_GetModuleName(uint32_t handle, char* buffer, uint32_t size) {
    return hex_text(handle, kModelCode, cache_key::kModelCode, buffer, size);
}

TARVIX_API uint32_t SYS_GetModuleFirmware(uint32_t handle, char* buffer, uint32_t size) {
    return hex_text(handle, kFirmware, cache_key::kFirmware, buffer, size);
}

TARVIX_API uint32_t SYS_ResotreCoeff(uint32_t handle) {
    return TARVIX_BASE_SYSTEM + write_holding(handle, kModelCode, kRestoreCoefficients);
}

TARVIX_API uint32_t SYS_GetResetStatus(uint32_t handle, uint16_t* value) { return read_reset_status(handle, value); }

}  // extern "C"
