// RTD input module 7341.
#include "input_module.h"
#include "input_range.h"
#include "snmp_traps.h"
#include "tarvix/Tarvix7341r.h"

using namespace tarvix::frame;

namespace {
constexpr InputModule kModule{TARVIX_BASE_RTD, 4, 22, 0x0F, 23, 0x0F};
constexpr TrapRegisters kTraps{TARVIX_BASE_RTD, 35, 36, 44};
}  // namespace

extern "C" {

TARVIX_API uint32_t RTD_GetInputRange(uint32_t handle, uint8_t* code) { return get_input_range(handle, code); }

TARVIX_API uint32_t RTD_SetInputRange(uint32_t handle, uint32_t code) { return set_input_range(handle, code); }

TARVIX_API uint32_t RTD_GetAI(uint32_t handle, uint32_t channel, double* values) {
    return get_readings(kModule, handle, channel, values);
}

TARVIX_API uint32_t RTD_GetChannelStatus(uint32_t handle, uint8_t* enable_mask) {
    return get_channel_status(kModule, handle, enable_mask);
}

TARVIX_API uint32_t RTD_SetChannelStatus(uint32_t handle, uint32_t channel, uint32_t value) {
    return set_channel_status(kModule, handle, channel, value);
}

TARVIX_API uint32_t RTD_GetAlarmInfo(uint32_t handle, uint8_t* value) { return get_alarm_info(kModule, handle, value); }

TARVIX_API uint32_t RTD_SetAlarmInfo(uint32_t handle, TarvixAlarmInfo* info) {
    return set_alarm_info(kModule, handle, info);
}

TARVIX_API uint32_t RTD_SetAlarmLimits(uint32_t handle, uint32_t channel, double first, double second,
                                      uint32_t request) {
    return set_alarm_limits(kModule, handle, channel, first, second, request);
}

TARVIX_API uint32_t RTD_GetAlarmLimits(uint32_t handle, uint32_t channel, double* first, double* second) {
    return get_alarm_limits(kModule, handle, channel, first, second);
}

}  // extern "C"

TARVIX_DEFINE_TRAP_FUNCTIONS(RTD, kTraps)
