// RTD input module 7341: four channels, alarm limits and alarm info.
#include "input_module.h"
#include "input_range.h"
#include "model_check.h"
#include "range_names.h"
#include "register_io.h"
#include "snmp_traps.h"
#include "tarvix/Tarvix7341r.h"

using namespace tarvix::frame;

namespace {

// The input range codes the module offers.
// clang-format off
constexpr RangeName kRanges[] = {
    {.code = 32, .name = "Pt100 a=0.00385, -100 to 100 °C", .unit = "°C"},
    {.code = 33, .name = "Pt100 a=0.00385, 0 to 100 °C", .unit = "°C"},
    {.code = 34, .name = "Pt100 a=0.00385, 0 to 200 °C", .unit = "°C"},
    {.code = 35, .name = "Pt100 a=0.00385, 0 to 600 °C", .unit = "°C"},
    {.code = 36, .name = "Pt100 a=0.003916, -100 to 100 °C", .unit = "°C"},
    {.code = 37, .name = "Pt100 a=0.003916, 0 to 100 °C", .unit = "°C"},
    {.code = 38, .name = "Pt100 a=0.003916, 0 to 200 °C", .unit = "°C"},
    {.code = 39, .name = "Pt100 a=0.003916, 0 to 600 °C", .unit = "°C"},
    {.code = 40, .name = "Ni, -80 to 100 °C", .unit = "°C"},
};
// clang-format on

// Bits 4-7 of the disable mask and of the alarm info belong to no channel.
// clang-format off
constexpr InputModule kModule{
    .base = TARVIX_BASE_RTD,
    .channels = 4,
    .disable_register = 22,
    .channel_bits = 0x0F,
    .alarm_info_register = 23,
    .alarm_info_bits = 0x0F,
    .traps = {.count = 35, .first_slot = 36, .reset = 44},
};
// clang-format on

}  // namespace

namespace tarvix {

// Every transfer of this library goes to a 7341: the model code is read once per link and compared.
uint8_t before_transfer(uint32_t handle) { return frame::check_model(handle, 0x7341); }

}  // namespace tarvix

extern "C" {

TARVIX_API uint32_t RTD_GetInputRange(uint32_t h, uint8_t* code) {
    return TARVIX_BASE_INPUT_RANGE + get_input_range(h, code);
}
TARVIX_API uint32_t RTD_SetInputRange(uint32_t h, uint32_t code) {
    return TARVIX_BASE_INPUT_RANGE + set_input_range(h, code);
}
TARVIX_API uint32_t RTD_GetAI(uint32_t h, uint32_t c, double* v) {
    return kModule.base + get_readings(kModule, h, c, v);
}
TARVIX_API uint32_t RTD_GetChannelStatus(uint32_t h, uint8_t* mask) {
    return kModule.base + get_channel_status(kModule, h, mask);
}
TARVIX_API uint32_t RTD_SetChannelStatus(uint32_t h, uint32_t c, uint32_t v) {
    return kModule.base + set_channel_status(kModule, h, c, v);
}
TARVIX_API uint32_t RTD_GetAlarmInfo(uint32_t h, uint8_t* v) { return kModule.base + get_alarm_info(kModule, h, v); }
TARVIX_API uint32_t RTD_SetAlarmInfo(uint32_t h, TarvixAlarmInfo* info) {
    return kModule.base + set_alarm_info(kModule, h, info);
}
TARVIX_API uint32_t RTD_SetAlarmLimits(uint32_t h, uint32_t c, double first, double second, uint32_t request) {
    return kModule.base + set_alarm_limits(kModule, h, c, first, second, request);
}
TARVIX_API uint32_t RTD_GetAlarmLimits(uint32_t h, uint32_t c, double* first, double* second) {
    return kModule.base + get_alarm_limits(kModule, h, c, first, second);
}
TARVIX_API uint32_t RTD_SetSnmpTrapCount(uint32_t h, uint32_t n) {
    return kModule.base + set_trap_count(kModule.traps, h, n);
}
TARVIX_API uint32_t RTD_GetSnmpTrapCount(uint32_t h, uint8_t* n) {
    return kModule.base + get_trap_count(kModule.traps, h, n);
}
TARVIX_API uint32_t RTD_SetSnmpTrapIP(uint32_t h, uint32_t slot, const char* a) {
    return kModule.base + set_trap_ip(kModule.traps, h, slot, a);
}
TARVIX_API uint32_t RTD_GetSnmpTrapIP(uint32_t h, uint32_t, char* list) {
    return kModule.base + get_trap_ip(kModule.traps, h, list);
}
TARVIX_API uint32_t RTD_ResetSnmpTrap(uint32_t h) { return kModule.base + reset_traps(kModule.traps, h); }

TARVIX_API const char* RTD_GetRangeName(uint32_t code) { return range_name(kRanges, code); }
TARVIX_API const char* RTD_GetRangeUnit(uint32_t code) { return range_unit(kRanges, code); }

}  // extern "C"
