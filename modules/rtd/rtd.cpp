// RTD input module 7341: four channels, alarm limits and alarm info.
#include "input_module.h"
#include "input_range.h"
#include "model_check.h"
#include "range_names.h"
#include "register_io.h"
#include "rtd_registers.h"
#include "snmp_traps.h"
#include "tarvix/Tarvix7341r.h"

using namespace tarvix::frame;
using namespace tarvix::rtd;

namespace tarvix {

// Every transfer of this library goes to a 7341: the model code is read once per link and compared.
uint8_t before_transfer(uint32_t handle) { return frame::check_model(handle, rtd::kModelCode); }

}  // namespace tarvix

extern "C" {

// Success returns TARVIX_BASE_INPUT_RANGE itself, not the RTD base that the other status functions
// add.
TARVIX_API uint32_t RTD_GetInputRange(uint32_t h, uint8_t* code) {
    return TARVIX_BASE_INPUT_RANGE + get_input_range(h, code);
}
// A successful write also renews the cached code from which RTD_GetAI takes its divisor.
TARVIX_API uint32_t RTD_SetInputRange(uint32_t h, uint32_t code) {
    return TARVIX_BASE_INPUT_RANGE + set_input_range(h, code);
}
// v needs room for one double, or for four when c asks for all channels; it is left untouched when
// the range lookup or the read fails.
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
// Slots 1 to 4 take registers 36 to 43, two each, so slot 2 is written to 38 and 39.
TARVIX_API uint32_t RTD_SetSnmpTrapIP(uint32_t h, uint32_t slot, const char* a) {
    return kModule.base + set_trap_ip(kModule.traps, h, slot, a);
}
// The slot argument is ignored: list receives the addresses up to the first empty slot and needs
// up to 65 bytes.
TARVIX_API uint32_t RTD_GetSnmpTrapIP(uint32_t h, uint32_t, char* list) {
    return kModule.base + get_trap_ip(kModule.traps, h, list);
}
TARVIX_API uint32_t RTD_ResetSnmpTrap(uint32_t h) { return kModule.base + reset_traps(kModule.traps, h); }

// Needs no handle and makes no transfer. The text is a string literal from kRanges, so the caller
// must not free it; codes outside 32 to 40 give null.
TARVIX_API const char* RTD_GetRangeName(uint32_t code) { return range_name(kRanges, code); }
TARVIX_API const char* RTD_GetRangeUnit(uint32_t code) { return range_unit(kRanges, code); }

}  // extern "C"
