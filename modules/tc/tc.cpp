// Thermocouple input module 7373: eight channels and cold-junction compensation.
#include "counts.h"
#include "input_module.h"
#include "input_range.h"
#include "model_check.h"
#include "range_names.h"
#include "register_io.h"
#include "snmp_traps.h"
#include "tarvix/Tarvix7373r.h"
#include "tc_registers.h"

using namespace tarvix;
using namespace tarvix::frame;
using namespace tarvix::tc;

namespace {

uint8_t get_cjc_value(uint32_t handle, double* celsius) {
    uint16_t word = 0;
    uint8_t status = read_holding(handle, kCjcTemperature, &word);
    // The cast to a signed type must come before the division, or temperatures below zero would
    // read as large positive ones: word 0xFFF6 is -10 counts, which gives -1.0 degrees.
    if (status == kOk && celsius != nullptr) *celsius = static_cast<int16_t>(word) / kCjcTemperatureCounts;
    return status;
}

// At 100 counts per degree, 1.25 becomes 125. The register spans -327.68 to 327.67 degrees, and a
// value without a count is refused before any transfer.
uint8_t set_cjc_offset(uint32_t handle, double celsius) {
    auto count = truncated_count(celsius, kCjcOffsetCounts);
    if (!count) return kInvalidArgument;
    return write_holding(handle, kCjcOffset, *count);
}

}  // namespace

namespace tarvix {

// Every transfer of this library goes to a 7373: the model code is read once per link and compared.
uint8_t before_transfer(uint32_t handle) { return frame::check_model(handle, tc::kModelCode); }

}  // namespace tarvix

extern "C" {

// Uses the error base of the range functions, so success here differs from success of the other TC
// functions.
TARVIX_API uint32_t TC_GetInputRange(uint32_t h, uint8_t* code) {
    return TARVIX_BASE_INPUT_RANGE + get_input_range(h, code);
}
TARVIX_API uint32_t TC_SetInputRange(uint32_t h, uint32_t code) {
    return TARVIX_BASE_INPUT_RANGE + set_input_range(h, code);
}
// Asking for all channels fills eight doubles, so v must have room for them.
TARVIX_API uint32_t TC_GetAI(uint32_t h, uint32_t c, double* v) {
    return kModule.base + get_readings(kModule, h, c, v);
}
TARVIX_API uint32_t TC_GetChannelStatus(uint32_t h, uint8_t* mask) {
    return kModule.base + get_channel_status(kModule, h, mask);
}
TARVIX_API uint32_t TC_SetChannelStatus(uint32_t h, uint32_t c, uint32_t v) {
    return kModule.base + set_channel_status(kModule, h, c, v);
}
TARVIX_API uint32_t TC_GetCJCValue(uint32_t h, double* celsius) { return kModule.base + get_cjc_value(h, celsius); }
TARVIX_API uint32_t TC_SetCJCOffset(uint32_t h, double celsius) { return kModule.base + set_cjc_offset(h, celsius); }
// The status covers only the write of the command word to register 33, not the outcome of the
// calibration.
TARVIX_API uint32_t TC_CalibrateCJC(uint32_t h) { return kModule.base + write_holding(h, kCjcCalibrate, kCommand); }
TARVIX_API uint32_t TC_SetSnmpTrapCount(uint32_t h, uint32_t n) {
    return kModule.base + set_trap_count(kModule.traps, h, n);
}
TARVIX_API uint32_t TC_GetSnmpTrapCount(uint32_t h, uint8_t* n) {
    return kModule.base + get_trap_count(kModule.traps, h, n);
}
TARVIX_API uint32_t TC_SetSnmpTrapIP(uint32_t h, uint32_t slot, const char* a) {
    return kModule.base + set_trap_ip(kModule.traps, h, slot, a);
}
// The slot argument is ignored here; the whole list comes back, ending at the first empty slot.
TARVIX_API uint32_t TC_GetSnmpTrapIP(uint32_t h, uint32_t, char* list) {
    return kModule.base + get_trap_ip(kModule.traps, h, list);
}
TARVIX_API uint32_t TC_ResetSnmpTrap(uint32_t h) { return kModule.base + reset_traps(kModule.traps, h); }

// The codes have a gap: 0 to 6 and 14 to 22 have names, while 10, for example, gives null.
TARVIX_API const char* TC_GetRangeName(uint32_t code) { return range_name(kRanges, code); }
// The unit changes within the table, mV for code 3 but V for code 4, so look it up again after a
// range change.
TARVIX_API const char* TC_GetRangeUnit(uint32_t code) { return range_unit(kRanges, code); }

}  // extern "C"
