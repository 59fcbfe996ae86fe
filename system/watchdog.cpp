#include <cmath>

#include "register_io.h"
#include "registers.h"
#include "status.h"
#include "tarvix/TarvixAPIr.h"

using namespace tarvix::frame;
using namespace tarvix::sys;

namespace {

constexpr uint32_t kMaxTimeoutCount = 0xFFFF;

// Tenths of `timeout`, rounded half away from zero; false when the count would
// not fit the unsigned 16-bit register (it would read back as another time-out).
bool timeout_count(double timeout, uint16_t* count) {
    if (!std::isfinite(timeout) || timeout < 0.0) return false;
    double rounded = std::trunc(timeout * 10.0 + 0.5);
    if (rounded > kMaxTimeoutCount) return false;
    *count = static_cast<uint16_t>(rounded);
    return true;
}

}  // namespace

extern "C" {

TARVIX_API uint32_t SYS_EnableWatchDog(uint32_t handle) { return write_holding(handle, kWatchdogSwitch, kCommand); }

TARVIX_API uint32_t SYS_DisableWatchDog(uint32_t handle) { return write_holding(handle, kWatchdogSwitch, 0); }

TARVIX_API uint32_t SYS_ResetWatchDog(uint32_t handle) { return write_holding(handle, kWatchdogReset, kCommand); }

TARVIX_API uint32_t SYS_SetWatchDogConfig(uint32_t handle, int32_t on, double timeout) {
    uint16_t count = 0;
    if (!timeout_count(timeout, &count)) return TARVIX_BASE_SYSTEM + TARVIX_STATUS_INVALID_ARGUMENT;
    uint32_t result = on != 0 ? SYS_EnableWatchDog(handle) : SYS_DisableWatchDog(handle);
    if (failed(result)) return result;
    return write_holding(handle, kWatchdogTimeout, count);
}

TARVIX_API uint32_t SYS_GetWatchDogConfig(uint32_t handle, int32_t* on, double* timeout) {
    uint32_t result = 0;
    uint16_t word = 0;
    if (on != nullptr) {
        result = read_holding(handle, kWatchdogSwitch, &word);
        if (failed(result)) return result;
        *on = word != 0 ? 1 : 0;
    }
    if (timeout != nullptr) {
        result = read_holding(handle, kWatchdogTimeout, &word);
        if (failed(result)) return result;
        *timeout = word * 0.1;
    }
    return result;
}

}  // extern "C"
