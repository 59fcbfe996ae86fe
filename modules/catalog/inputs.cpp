// The input family (thermocouple, voltage/current, RTD): channels read in the
// unit of the one input range, switched on and off, alarm limits per channel.
#include "inputs.h"
#include "channels.h"
#include "families.h"
#include "input_module.h"
#include "input_range.h"

namespace tarvix::catalog {
namespace {

using frame::kAllChannels;
constexpr uint32_t kBothLimits = 3;
constexpr int32_t kMostInputs = 8;  // the input libraries' all-channels read fills at most eight

bool has_channel(const Model& m, int32_t channel) { return channel >= 0 && channel < m.inputs; }

uint8_t read_channels(const Model& m, uint32_t handle, TarvixReading* out) {
    const InputLib& lib = *m.input;
    if (m.inputs > kMostInputs) return kInvalidArgument;
    double values[kMostInputs] = {};
    // One transfer in the steady state: the library's all-channels read takes the range from the
    // link's cache, and the channels switched on come from the same cache; either is read from the
    // module on a new link and once its copy is older than the settings window.
    uint8_t read = status_of(lib.get_values(handle, kAllChannels, values));
    uint8_t code = 0;
    bool known = read == kOk && input_range(m, handle, &code) == kOk;
    uint8_t mask = 0xFF;
    uint8_t masked = frame::cached_channel_mask(handle, &mask) ? kOk : status_of(lib.get_mask(handle, &mask));
    const char* unit = known ? m.range_unit(code) : nullptr;
    const char* name = known ? m.range_name(code) : nullptr;
    for (int32_t c = 0; c < m.inputs; ++c) {
        TarvixReading& r = out[c];
        name_channel(family(TARVIX_FAMILY_INPUT), c, r.channel);
        r.value = read == kOk ? values[c] : 0.0;
        copy_text(r.unit, unit != nullptr ? unit : "");
        copy_text(r.range, name != nullptr ? name : "");
        r.enabled = masked == kOk ? ((mask >> c) & 1) : 1;
        r.status = read;
    }
    return read != kOk ? read : masked;
}

uint8_t get_range(const Model& m, uint32_t handle, int32_t, uint32_t* code) {
    uint8_t byte = 0;
    uint8_t status = status_of(m.input->get_range(handle, &byte));
    if (status == kOk) *code = byte;
    return status;
}

uint8_t set_range(const Model& m, uint32_t handle, int32_t, uint32_t code) {
    if (m.range_name(code) == nullptr) return kInvalidArgument;
    return status_of(m.input->set_range(handle, code));
}

uint8_t set_enabled(const Model& m, uint32_t handle, int32_t channel, bool on) {
    if (!has_channel(m, channel)) return kInvalidArgument;
    return status_of(m.input->set_channel(handle, static_cast<uint32_t>(channel), on ? 1 : 0));
}

uint8_t get_enabled(const Model& m, uint32_t handle, int32_t channel, bool* on) {
    if (!has_channel(m, channel)) return kInvalidArgument;
    uint8_t mask = 0;
    uint8_t status = status_of(m.input->get_mask(handle, &mask));
    if (status == kOk) *on = ((mask >> channel) & 1) != 0;
    return status;
}

uint8_t get_limits(const Model& m, uint32_t handle, int32_t channel, double* low, double* high) {
    if (m.input->get_limits == nullptr || !has_channel(m, channel)) return kInvalidArgument;
    return status_of(m.input->get_limits(handle, static_cast<uint32_t>(channel), low, high));
}

uint8_t set_limits(const Model& m, uint32_t handle, int32_t channel, double low, double high) {
    if (m.input->set_limits == nullptr || !has_channel(m, channel)) return kInvalidArgument;
    uint8_t code = 0;
    if (uint8_t status = input_range(m, handle, &code); status != kOk) return status;
    const RangeSpan* s = span_of(m, code);
    if (s == nullptr || !within(low, s->low, s->high) || !within(high, s->low, s->high)) return kInvalidArgument;
    return status_of(m.input->set_limits(handle, static_cast<uint32_t>(channel), low, high, kBothLimits));
}

}  // namespace

uint8_t input_range(const Model&, uint32_t handle, uint8_t* code) { return frame::lookup_range(handle, code); }

// clang-format off
const Ops kInputOps{
    .read_channels = read_channels, .set_output = nullptr, .get_output = nullptr,
    .get_range = get_range, .set_range = set_range, .get_enabled = get_enabled, .set_enabled = set_enabled,
    .get_slew_rate = nullptr, .set_slew_rate = nullptr, .get_modes = nullptr,
    .get_limits = get_limits, .set_limits = set_limits,
};
// clang-format on

}  // namespace tarvix::catalog
