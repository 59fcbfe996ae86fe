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

constexpr InputModule kModule{TARVIX_BASE_TC, 8, 30, 0xFF, 0, 0};
constexpr TrapRegisters kTraps{TARVIX_BASE_TC, 35, 36, 44};

constexpr int32_t kCjcTemperature = 32;  // tenths of a degree
constexpr int32_t kCjcCalibrate = 33;
constexpr int32_t kCjcOffset = 34;       // hundredths of a degree
constexpr double kCjcTemperatureScale = 0.1;
constexpr double kCjcOffsetCounts = 100.0;

}  // namespace

extern "C" {

TARVIX_API uint32_t TC_GetInputRange(uint32_t handle, uint8_t* code) { return get_input_range(handle, code); }

TARVIX_API uint32_t TC_SetInputRange(uint32_t handle, uint32_t code) { return set_input_range(handle, code); }

TARVIX_API uint32_t TC_GetAI(uint32_t handle, uint32_t channel, double* values) {
    return get_readings(kModule, handle, channel, values);
}

TARVIX_API uint32_t TC_GetChannelStatus(uint32_t handle, uint8_t* enable_mask) {
    return get_channel_status(kModule, handle, enable_mask);
}

TARVIX_API uint32_t TC_SetChannelStatus(uint32_t handle, uint32_t channel, uint32_t value) {
    return set_channel_status(kModule, handle, channel, value);
}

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

TARVIX_DEFINE_TRAP_FUNCTIONS(TC, kTraps)
