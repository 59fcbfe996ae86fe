// Thermocouple input module 7373.
#include "counts.h"
#include "input_module.h"
#include "input_range.h"
#include "register_io.h"
#include "snmp_traps.h"
#include "status.h"
#include "tarvix/Tarvix7373r.h"

using namespace tarvix::frame;

namespace {

// Disable mask in register 30; no alarm registers.
constexpr InputModule kModule{TARVIX_BASE_TC, 8, 30, 0xFF, 0, 0};
constexpr TrapRegisters kTraps{TARVIX_BASE_TC, 35, 36, 44};

constexpr int32_t kCjcTemperature = 32;  // tenths of a degree
constexpr int32_t kCjcCalibrate = 33;
constexpr int32_t kCjcOffset = 34;       // hundredths of a degree
constexpr double kCjcTemperatureScale = 0.1;
constexpr double kCjcOffsetCounts = 100.0;

}  // namespace

extern "C" {

TARVIX_API uint32_t TC_GetCJCValue(uint32_t handle, double* celsius) {
    uint16_t word = 0;
    uint32_t result = read_holding(handle, kCjcTemperature, &word);
    if (!failed(result) && celsius != nullptr) *celsius = static_cast<int16_t>(word) * kCjcTemperatureScale;
    return compose(TARVIX_BASE_TC, result);
}

TARVIX_API uint32_t TC_SetCJCOffset(uint32_t handle, double celsius) {
    auto count = truncated_count(celsius, kCjcOffsetCounts);
    if (!count) return TARVIX_BASE_TC + TARVIX_STATUS_INVALID_ARGUMENT;
    return compose(TARVIX_BASE_TC, write_holding(handle, kCjcOffset, *count));
}

TARVIX_API uint32_t TC_CalibrateCJC(uint32_t handle) {
    return compose(TARVIX_BASE_TC, write_holding(handle, kCjcCalibrate, kCommand));
}

}  // extern "C"

TARVIX_DEFINE_INPUT_FUNCTIONS(TC, kModule)
TARVIX_DEFINE_TRAP_FUNCTIONS(TC, kTraps)
