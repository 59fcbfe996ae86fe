// Analog output module 7319: output configuration, outputs and power-on values.
#include "bit_fields.h"
#include "channels.h"
#include "counts.h"
#include "range_names.h"
#include "record_walk.h"
#include "register_io.h"
#include "snmp_traps.h"
#include "tarvix/Tarvix7319r.h"

using namespace tarvix;
using namespace tarvix::frame;

namespace {

struct OutputModule {
    uint32_t base;
    uint8_t channels;
    int32_t slew_rates;  // slew rate codes, channel c in bits 4c-4c+3; read together with the ranges
    int32_t ranges;      // output range codes, the same packing
    int32_t power_on;    // power-on value of channel c at power_on + c
    int32_t outputs;     // output count of channel c at outputs + c
    double counts_per_unit;
    TrapRegisters traps;
};

constexpr OutputModule kModule{
    .base = TARVIX_BASE_AO,
    .channels = 4,
    .slew_rates = 9,
    .ranges = 10,
    .power_on = 11,
    .outputs = 23,
    .counts_per_unit = 1000.0,
    .traps = {.count = 29, .first_slot = 30, .reset = 0},
};

// The output range codes the module offers.
constexpr RangeName kRanges[] = {
    {.code = 0, .name = "0 to +10 V", .unit = "V"},
    {.code = 1, .name = "+/-10 V", .unit = "V"},
    {.code = 2, .name = "0 to 20 mA", .unit = "mA"},
};

// The configuration record's two items, in the order they are written.
constexpr int kRangeItem = 0;
constexpr int kConfigItems = 2;

// Channels beyond 3 would reach the power-on values or other registers.
bool single_channel(uint8_t c) { return c < kModule.channels; }
bool channel_or_all(uint8_t c) { return single_channel(c) || c == kAllChannels; }

uint8_t set_config(uint32_t handle, TarvixOutputConfig* config) {
    if (config == nullptr) return kInvalidArgument;
    return walk_record(config->request, &config->result, kConfigItems, [&](int item) {
        return item == kRangeItem ? write_holding(handle, kModule.ranges, pack_nibbles(config->range))
                                  : write_holding(handle, kModule.slew_rates, pack_nibbles(config->slew_rate));
    });
}

uint8_t get_config(uint32_t handle, TarvixOutputConfig* config) {
    if (config == nullptr) return kInvalidArgument;
    config->result = 0;
    uint16_t words[2] = {};  // slew rates, then ranges
    if (read_holding(handle, kModule.slew_rates, words, 2) != kOk) return kItemsFailed;
    unpack_nibbles(words[0], config->slew_rate);
    unpack_nibbles(words[1], config->range);
    config->result = 0x03;
    return kOk;
}

uint8_t set_output(uint32_t handle, uint32_t channel, double value) {
    uint8_t c = channel_of(channel);
    auto count = rounded_count(value, kModule.counts_per_unit);
    if (!single_channel(c) || !count) return kInvalidArgument;
    return write_holding(handle, kModule.outputs + c, *count);
}

uint8_t get_outputs(uint32_t handle, uint32_t channel, double* values) {
    uint8_t c = channel_of(channel);
    if (!channel_or_all(c)) return kInvalidArgument;
    uint16_t words[4] = {};
    uint8_t status = read_holding(handle, kModule.outputs, words, kModule.channels);
    if (status != kOk || values == nullptr) return status;
    if (c != kAllChannels) {
        values[0] = scaled(words[c], kModule.counts_per_unit);
        return kOk;
    }
    for (int i = 0; i < kModule.channels; ++i) values[i] = scaled(words[i], kModule.counts_per_unit);
    return kOk;
}

uint8_t set_power_on(uint32_t handle, uint32_t channel) {
    uint8_t c = channel_of(channel);
    if (!single_channel(c)) return kInvalidArgument;
    return write_holding(handle, kModule.power_on + c, kCommand);
}

uint8_t get_power_on(uint32_t handle, uint32_t channel, uint16_t* words) {
    uint8_t c = channel_of(channel);
    if (!channel_or_all(c)) return kInvalidArgument;
    // Four registers from the channel's own, as the module expects; only the first is kept for one channel.
    uint16_t read[4] = {};
    int32_t first = kModule.power_on + (c == kAllChannels ? 0 : c);
    uint8_t status = read_holding(handle, first, read, kModule.channels);
    if (status != kOk || words == nullptr) return status;
    int stored = c == kAllChannels ? kModule.channels : 1;
    for (int i = 0; i < stored; ++i) words[i] = read[i];
    return kOk;
}

}  // namespace

extern "C" {

TARVIX_API uint32_t AO_SetConfig(uint32_t h, TarvixOutputConfig* config) { return kModule.base + set_config(h, config); }
TARVIX_API uint32_t AO_GetConfig(uint32_t h, TarvixOutputConfig* config) { return kModule.base + get_config(h, config); }
TARVIX_API uint32_t AO_SetAO(uint32_t h, uint32_t c, double value) { return kModule.base + set_output(h, c, value); }
TARVIX_API uint32_t AO_GetAO(uint32_t h, uint32_t c, double* values) { return kModule.base + get_outputs(h, c, values); }
TARVIX_API uint32_t AO_SetPowerOnValue(uint32_t h, uint32_t c) { return kModule.base + set_power_on(h, c); }
TARVIX_API uint32_t AO_GetPowerOnValue(uint32_t h, uint32_t c, uint16_t* words) { return kModule.base + get_power_on(h, c, words); }
TARVIX_API uint32_t AO_SetSnmpTrapCount(uint32_t h, uint32_t n) { return kModule.base + set_trap_count(kModule.traps, h, n); }
TARVIX_API uint32_t AO_GetSnmpTrapCount(uint32_t h, uint8_t* n) { return kModule.base + get_trap_count(kModule.traps, h, n); }
TARVIX_API uint32_t AO_SetSnmpTrapIP(uint32_t h, uint32_t slot, const char* a) { return kModule.base + set_trap_ip(kModule.traps, h, slot, a); }
TARVIX_API uint32_t AO_GetSnmpTrapIP(uint32_t h, uint32_t, char* list) { return kModule.base + get_trap_ip(kModule.traps, h, list); }

TARVIX_API const char* AO_GetRangeName(uint32_t code) { return range_name(kRanges, code); }
TARVIX_API const char* AO_GetRangeUnit(uint32_t code) { return range_unit(kRanges, code); }

}  // extern "C"
