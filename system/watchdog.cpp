#include <cmath>

#include "register_io.h"
#include "registers.h"
#include "tarvix/TarvixAPIr.h"

using namespace tarvix;
using namespace tarvix::sys;

namespace {

constexpr uint32_t kMaxTimeoutCount = 0xFFFF;

// Tenths of `timeout`, rounded half away from zero; false when the count would
// not fit the unsigned 16-bit register (it would read back as another time-out).
bool timeout_count(double timeout, uint16_t* count) {
    if (!std::isfinite(timeout) || timeout < 0.0) return false;
    double rounded = std::trunc(timeout * kWatchdogCountsPerSecond + 0.5);
    if (rounded > kMaxTimeoutCount) return false;
    *count = static_cast<uint16_t>(rounded);
    return true;
}

uint8_t switch_watchdog(uint32_t handle, bool on) { return write_holding(handle, kWatchdogSwitch, on ? kCommand : 0); }

uint8_t get_watchdog(uint32_t handle, int32_t* on, double* timeout) {
    uint16_t word = 0;
    uint8_t status = kOk;
    if (on != nullptr) {
        if (status = read_holding(handle, kWatchdogSwitch, &word); status != kOk) return status;
        *on = word != 0 ? 1 : 0;
    }
    if (timeout != nullptr) {
        if (status = read_holding(handle, kWatchdogTimeout, &word); status != kOk) return status;
        *timeout = word / kWatchdogCountsPerSecond;
    }
    return status;
}

}  // namespace

extern "C" {

TARVIX_API uint32_t SYS_EnableWatchDog(uint32_t handle) { return switch_watchdog(handle, true); }

TARVIX_API uint32_t SYS_DisableWatchDog(uint32_t handle) { return switch_watchdog(handle, false); }

TARVIX_API uint32_t SYS_ResetWatchDog(uint32_t handle) { return write_holding(handle, kWatchdogReset, kCommand); }

TARVIX_API uint32_t SYS_SetWatchDogConfig(uint32_t handle, int32_t on, double timeout) {
    uint16_t count = 0;
    // The refusal is a status code; every transfer outcome is the component result.
    if (!timeout_count(timeout, &count)) return TARVIX_BASE_SYSTEM + kInvalidArgument;
    if (uint8_t status = switch_watchdog(handle, on != 0); status != kOk) return status;
    return write_holding(handle, kWatchdogTimeout, count);
}

TARVIX_API uint32_t SYS_GetWatchDogConfig(uint32_t handle, int32_t* on, double* timeout) {
    return get_watchdog(handle, on, timeout);
}

}  // extern "C"
