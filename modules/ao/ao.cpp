// Analog output module 7319: output configuration, outputs and power-on values.
#include "ao_registers.h"
#include "bit_fields.h"
#include "model_check.h"
#include "output_module.h"
#include "range_names.h"
#include "record_walk.h"
#include "register_io.h"
#include "snmp_traps.h"
#include "tarvix/Tarvix7319r.h"

using namespace tarvix;
using namespace tarvix::frame;
using namespace tarvix::ao;

namespace {

// The configuration record's two items, in the order they are written.
constexpr int kRangeItem = 0;
constexpr int kConfigItems = 2;

// Each item is one register holding the codes of all four outputs, so a caller changing one output
// must pass the current codes of the other three too. Catalog's set_field reads the configuration
// first for that reason.
uint8_t set_config(uint32_t handle, TarvixOutputConfig* config) {
    if (config == nullptr) return kInvalidArgument;
    // Item 0 is the ranges and item 1 the slew rates, so the range register is written first when
    // both are requested.
    return walk_record(config->request, &config->result, kConfigItems, [&](int item) {
        return item == kRangeItem ? write_holding(handle, kModule.ranges, pack_nibbles(config->range))
                                  : write_holding(handle, kModule.slew_rates, pack_nibbles(config->slew_rate));
    });
}

uint8_t get_config(uint32_t handle, TarvixOutputConfig* config) {
    if (config == nullptr) return kInvalidArgument;
    // Cleared before the transfer, so a failed read leaves a result of 0. The range and slew rate
    // arrays then keep whatever the caller had in them.
    config->result = 0;
    uint16_t words[2] = {};  // slew rates, then ranges (ao_registers.h)
    // One transfer starts at register 9 and covers 10 as well, so words[0] holds the slew rates
    // and words[1] the ranges. A failure is reported as kItemsFailed, whatever byte the transfer
    // itself gave.
    if (read_holding(handle, kModule.slew_rates, words, 2) != kOk) return kItemsFailed;
    unpack_nibbles(words[0], config->slew_rate);
    unpack_nibbles(words[1], config->range);
    // Bit 1 marks the ranges and bit 2 the slew rates. Both are set together because a single
    // transfer brought both.
    config->result = 0x03;
    return kOk;
}

}  // namespace

namespace tarvix {

// Every transfer of this library goes to a 7319: the model code is read once per link and compared.
uint8_t before_transfer(uint32_t handle) { return frame::check_model(handle, ao::kModelCode); }

}  // namespace tarvix

extern "C" {

TARVIX_API uint32_t AO_SetConfig(uint32_t h, TarvixOutputConfig* config) {
    return kModule.base + set_config(h, config);
}
TARVIX_API uint32_t AO_GetConfig(uint32_t h, TarvixOutputConfig* config) {
    return kModule.base + get_config(h, config);
}
TARVIX_API uint32_t AO_SetAO(uint32_t h, uint32_t c, double value) {
    return kModule.base + set_output(kModule, h, c, value);
}
TARVIX_API uint32_t AO_GetAO(uint32_t h, uint32_t c, double* values) {
    return kModule.base + get_outputs(kModule, h, c, values);
}
// Takes no value: the module stores the output as it stands, so the caller has to drive it there
// with AO_SetAO first.
TARVIX_API uint32_t AO_SetPowerOnValue(uint32_t h, uint32_t c) { return kModule.base + set_power_on(kModule, h, c); }
// Hands back register words, not volts or milliamperes. ao::power_on_value turns one into the unit
// of the output's range.
TARVIX_API uint32_t AO_GetPowerOnValue(uint32_t h, uint32_t c, uint16_t* words) {
    return kModule.base + get_power_on(kModule, h, c, words);
}
TARVIX_API uint32_t AO_SetSnmpTrapCount(uint32_t h, uint32_t n) {
    return kModule.base + set_trap_count(kModule.traps, h, n);
}
TARVIX_API uint32_t AO_GetSnmpTrapCount(uint32_t h, uint8_t* n) {
    return kModule.base + get_trap_count(kModule.traps, h, n);
}
TARVIX_API uint32_t AO_SetSnmpTrapIP(uint32_t h, uint32_t slot, const char* a) {
    return kModule.base + set_trap_ip(kModule.traps, h, slot, a);
}
// The slot argument is unnamed and has no effect; the call works on the list as a whole.
TARVIX_API uint32_t AO_GetSnmpTrapIP(uint32_t h, uint32_t, char* list) {
    return kModule.base + get_trap_ip(kModule.traps, h, list);
}

TARVIX_API const char* AO_GetRangeName(uint32_t code) { return range_name(kRanges, code); }
TARVIX_API const char* AO_GetRangeUnit(uint32_t code) { return range_unit(kRanges, code); }

}  // extern "C"
