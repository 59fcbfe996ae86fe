// The analog output family: outputs in the unit of each output's own range.
#include <cmath>
#include <cstdio>

#include "outputs_family.h"
#include "tarvix/Tarvix7319r.h"

namespace tarvix::catalog {
namespace {

constexpr uint32_t kAllChannels = 255;
constexpr int kMostOutputs = 4;  // TarvixOutputConfig holds four

bool has_output(const Model& m, int32_t channel) { return channel >= 0 && channel < m.outputs; }

uint8_t read_config(uint32_t handle, TarvixOutputConfig* config) {
    *config = TarvixOutputConfig{};
    uint32_t result = AO_GetConfig(handle, config);
    // A failed read comes back as "items failed"; the transfer's own byte is not kept.
    return byte_of(result);
}

uint8_t read_channels(const Model& m, uint32_t handle, TarvixReading* out) {
    if (m.outputs > kMostOutputs) return kInvalid;
    TarvixOutputConfig config;
    uint8_t configured = read_config(handle, &config);
    double values[kMostOutputs] = {};
    uint8_t read = byte_of(AO_GetAO(handle, kAllChannels, values));
    for (int32_t c = 0; c < m.outputs; ++c) {
        TarvixReading& r = out[c];
        char channel[16];
        std::snprintf(channel, sizeof channel, "ch%d", static_cast<int>(c));
        copy_text(r.channel, channel);
        r.value = read == kOk ? values[c] : 0.0;
        const char* unit = configured == kOk ? m.range_unit(config.range[c]) : nullptr;
        const char* name = configured == kOk ? m.range_name(config.range[c]) : nullptr;
        copy_text(r.unit, unit != nullptr ? unit : "");
        copy_text(r.range, name != nullptr ? name : "");
        r.enabled = 1;
        r.status = read;
    }
    return read != kOk ? read : configured;
}

uint8_t set_output(const Model& m, uint32_t handle, int32_t channel, double value) {
    if (!has_output(m, channel) || std::isnan(value)) return kInvalid;
    TarvixOutputConfig config;
    if (uint8_t status = read_config(handle, &config); status != kOk) return status;
    const RangeSpan* s = span_of(m, config.range[channel]);
    if (s == nullptr || !within(value, s->low, s->high)) return kInvalid;
    return byte_of(AO_SetAO(handle, static_cast<uint32_t>(channel), value));
}

uint8_t get_output(const Model& m, uint32_t handle, int32_t channel, double* value) {
    if (!has_output(m, channel)) return kInvalid;
    return byte_of(AO_GetAO(handle, static_cast<uint32_t>(channel), value));
}

uint8_t get_range(const Model& m, uint32_t handle, int32_t channel, uint32_t* code) {
    if (!has_output(m, channel)) return kInvalid;
    TarvixOutputConfig config;
    uint8_t status = read_config(handle, &config);
    if (status == kOk) *code = config.range[channel];
    return status;
}

uint8_t set_range(const Model& m, uint32_t handle, int32_t channel, uint32_t code) {
    if (!has_output(m, channel) || m.range_name(code) == nullptr) return kInvalid;
    TarvixOutputConfig config;
    // The ranges of all four outputs share one register: keep the others.
    if (uint8_t status = read_config(handle, &config); status != kOk) return status;
    config.range[channel] = static_cast<uint8_t>(code);
    config.request = 1;
    return byte_of(AO_SetConfig(handle, &config));
}

constexpr uint32_t kHighestSlewCode = 11;

uint8_t get_slew_rate(const Model& m, uint32_t handle, int32_t channel, uint32_t* code) {
    if (!has_output(m, channel)) return kInvalid;
    TarvixOutputConfig config;
    uint8_t status = read_config(handle, &config);
    if (status == kOk) *code = config.slew_rate[channel];
    return status;
}

uint8_t set_slew_rate(const Model& m, uint32_t handle, int32_t channel, uint32_t code) {
    if (!has_output(m, channel) || code > kHighestSlewCode) return kInvalid;
    TarvixOutputConfig config;
    // The slew rates of all four outputs share one register: keep the others.
    if (uint8_t status = read_config(handle, &config); status != kOk) return status;
    config.slew_rate[channel] = static_cast<uint8_t>(code);
    config.request = 2;
    return byte_of(AO_SetConfig(handle, &config));
}

}  // namespace

const Ops kAnalogOutputOps{
    .read_channels = read_channels, .set_output = set_output, .get_output = get_output,
    .get_range = get_range, .set_range = set_range, .get_enabled = nullptr, .set_enabled = nullptr,
    .get_slew_rate = get_slew_rate, .set_slew_rate = set_slew_rate, .get_modes = nullptr,
    .get_limits = nullptr, .set_limits = nullptr,
};

}  // namespace tarvix::catalog
