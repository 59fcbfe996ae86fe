// The analog output family: outputs in the unit of each output's own range.
#include <cmath>

#include "ao_registers.h"
#include "channels.h"
#include "families.h"
#include "outputs_family.h"
#include "tarvix/Tarvix7319r.h"

namespace tarvix::catalog {
namespace {

using frame::kAllChannels;
// Sizes the local value array, so read_channels refuses a model row with more outputs than this.
constexpr int kMostOutputs = 4;  // TarvixOutputConfig holds four

// Must pass before a channel indexes the configuration arrays or is cast to unsigned, where -1
// would turn into 4294967295. With four outputs it accepts 0 to 3.
bool has_output(const Model& m, int32_t channel) { return channel >= 0 && channel < m.outputs; }

// The record is cleared first, so after a failed read the codes are zeros rather than stack
// contents. Zero is also a real range code, so callers must go by the status and not by the codes.
uint8_t read_config(uint32_t handle, TarvixOutputConfig* config) {
    *config = TarvixOutputConfig{};
    uint32_t result = AO_GetConfig(handle, config);
    // A failed read comes back as "items failed"; the transfer's own byte is not kept.
    return status_of(result);
}

// Makes two independent reads, configuration and values, and fills the rows from whichever
// succeeded. A failed configuration read still leaves usable values, with empty unit and range
// texts.
uint8_t read_channels(const Model& m, uint32_t handle, TarvixReading* out) {
    if (m.outputs > kMostOutputs) return kInvalidArgument;
    TarvixOutputConfig config;
    uint8_t configured = read_config(handle, &config);
    // The all-channels read fills four values, so the buffer has four places even for a model with
    // fewer outputs.
    double values[kMostOutputs] = {};
    uint8_t read = status_of(AO_GetAO(handle, kAllChannels, values));
    for (int32_t c = 0; c < m.outputs; ++c) {
        TarvixReading& r = out[c];
        name_channel(family(TARVIX_FAMILY_ANALOG_OUTPUT), c, r.channel);
        r.value = read == kOk ? values[c] : 0.0;
        const char* unit = configured == kOk ? m.range_unit(config.range[c]) : nullptr;
        const char* name = configured == kOk ? m.range_name(config.range[c]) : nullptr;
        copy_text(r.unit, unit != nullptr ? unit : "");
        copy_text(r.range, name != nullptr ? name : "");
        r.enabled = 1;
        // Tells only how the value read went. A failed configuration read shows in the function's
        // return value, not in the row.
        r.status = read;
    }
    // When both reads fail, the failure of the value read is the one returned.
    return read != kOk ? read : configured;
}

uint8_t set_output(const Model& m, uint32_t handle, int32_t channel, double value) {
    // NaN is turned away here, before the module is asked for anything.
    if (!has_output(m, channel) || std::isnan(value)) return kInvalidArgument;
    TarvixOutputConfig config;
    if (uint8_t status = read_config(handle, &config); status != kOk) return status;
    // The limits follow the range the module holds now, not one remembered from earlier. Under
    // code 1 (+/-10 V) a value of -1 passes; under code 2 (0 to 20 mA) it is refused, while 12
    // passes.
    const RangeSpan* s = span_of(m, config.range[channel]);
    if (s == nullptr || !within(value, s->low, s->high)) return kInvalidArgument;
    return status_of(AO_SetAO(handle, static_cast<uint32_t>(channel), value));
}

uint8_t get_output(const Model& m, uint32_t handle, int32_t channel, double* value) {
    if (!has_output(m, channel)) return kInvalidArgument;
    return status_of(AO_GetAO(handle, static_cast<uint32_t>(channel), value));
}

// The range and slew codes of all four outputs live in the one output configuration: a
// field of it, and the request bit that writes that field.
using ConfigField = uint8_t (TarvixOutputConfig::*)[4];

// Serves both range and slew rate; the member pointer picks the array. *code is written only after
// a successful read.
uint8_t get_field(const Model& m, uint32_t handle, int32_t channel, ConfigField field, uint32_t* code) {
    if (!has_output(m, channel)) return kInvalidArgument;
    TarvixOutputConfig config;
    uint8_t status = read_config(handle, &config);
    if (status == kOk) *code = (config.*field)[channel];
    return status;
}

// Reads the configuration first so that the other outputs keep their codes.
uint8_t set_field(uint32_t handle, int32_t channel, ConfigField field, uint8_t request, uint32_t code) {
    TarvixOutputConfig config;
    if (uint8_t status = read_config(handle, &config); status != kOk) return status;
    (config.*field)[channel] = static_cast<uint8_t>(code);
    // Limits the write to the one register that changed: 1 writes the ranges, 2 the slew rates.
    // The other array is in the record but is not sent.
    config.request = request;
    return status_of(AO_SetConfig(handle, &config));
}

uint8_t get_range(const Model& m, uint32_t handle, int32_t channel, uint32_t* code) {
    return get_field(m, handle, channel, &TarvixOutputConfig::range, code);
}

uint8_t set_range(const Model& m, uint32_t handle, int32_t channel, uint32_t code) {
    // The name lookup also protects the later cast to uint8_t: without it, code 257 would become 1
    // and select another range.
    if (!has_output(m, channel) || m.range_name(code) == nullptr) return kInvalidArgument;
    return set_field(handle, channel, &TarvixOutputConfig::range, 1, code);
}

uint8_t get_slew_rate(const Model& m, uint32_t handle, int32_t channel, uint32_t* code) {
    return get_field(m, handle, channel, &TarvixOutputConfig::slew_rate, code);
}

uint8_t set_slew_rate(const Model& m, uint32_t handle, int32_t channel, uint32_t code) {
    // The highest code is itself a uint8_t, so a code that passes here survives the cast in
    // set_field unchanged.
    if (!has_output(m, channel) || code > ao::kHighestSlewCode) return kInvalidArgument;
    return set_field(handle, channel, &TarvixOutputConfig::slew_rate, 2, code);
}

}  // namespace

// clang-format off
const Ops kAnalogOutputOps{
    .read_channels = read_channels, .set_output = set_output, .get_output = get_output,
    .get_range = get_range, .set_range = set_range, .get_enabled = nullptr, .set_enabled = nullptr,
    .get_slew_rate = get_slew_rate, .set_slew_rate = set_slew_rate, .get_modes = nullptr,
    .get_limits = nullptr, .set_limits = nullptr,
};
// clang-format on

}  // namespace tarvix::catalog
