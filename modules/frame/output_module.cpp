/*
 * Turns a caller's channel and value into register transfers for whatever model an OutputModule
 * describes. Each function reduces the channel with channel_of and checks it first, so a refused
 * call transfers nothing. Setters then write one register, while getters read m.channels registers
 * into a local buffer and copy out only after the read succeeded, leaving the caller's array as it
 * was on failure.
 */
#include "output_module.h"

#include "channels.h"
#include "counts.h"
#include "register_io.h"
#include "status_byte.h"

namespace tarvix::frame {
namespace {

// Channels beyond the model's would reach the power-on values or other registers.
bool single_channel(const OutputModule& m, uint8_t c) { return c < m.channels; }
// Only the getters accept kAllChannels; a setter writes one register, so it checks with
// single_channel.
bool channel_or_all(const OutputModule& m, uint8_t c) { return single_channel(m, c) || c == kAllChannels; }
// A description that would overrun the read buffers is refused before any transfer.
bool described(const OutputModule& m) { return m.channels <= kMaxOutputChannels; }

}  // namespace

uint8_t set_output(const OutputModule& m, uint32_t handle, uint32_t channel, double value) {
    uint8_t c = channel_of(channel);
    auto count = rounded_count(value, m.counts_per_unit);
    if (!single_channel(m, c) || !count) return kInvalidArgument;
    // With 1000 counts per unit, 2.5 on channel 2 writes 2500 to outputs + 2.
    return write_holding(handle, m.outputs + c, *count);
}

uint8_t get_outputs(const OutputModule& m, uint32_t handle, uint32_t channel, double* values) {
    uint8_t c = channel_of(channel);
    if (!described(m) || !channel_or_all(m, c)) return kInvalidArgument;
    uint16_t words[kMaxOutputChannels] = {};
    uint8_t status = read_holding(handle, m.outputs, words, m.channels);
    // A null array still costs the transfer, and the caller gets its status.
    if (status != kOk || values == nullptr) return status;
    if (c != kAllChannels) {
        // The single value goes to values[0], whatever the channel number.
        values[0] = scaled(words[c], m.counts_per_unit);
        return kOk;
    }
    for (int i = 0; i < m.channels; ++i) values[i] = scaled(words[i], m.counts_per_unit);
    return kOk;
}

uint8_t set_power_on(const OutputModule& m, uint32_t handle, uint32_t channel) {
    uint8_t c = channel_of(channel);
    if (!single_channel(m, c)) return kInvalidArgument;
    return write_holding(handle, m.power_on + c, kCommand);
}

uint8_t get_power_on(const OutputModule& m, uint32_t handle, uint32_t channel, uint16_t* words) {
    uint8_t c = channel_of(channel);
    if (!described(m) || !channel_or_all(m, c)) return kInvalidArgument;
    uint16_t read[kMaxOutputChannels] = {};
    // The read starts at the channel's own register, so the wanted value is read[0], not read[c]
    // as in get_outputs.
    int32_t first = m.power_on + (c == kAllChannels ? 0 : c);
    uint8_t status = read_holding(handle, first, read, m.channels);
    if (status != kOk || words == nullptr) return status;
    int stored = c == kAllChannels ? m.channels : 1;
    for (int i = 0; i < stored; ++i) words[i] = read[i];
    return kOk;
}

}  // namespace tarvix::frame
