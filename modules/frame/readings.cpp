/*
 * Reads input channels and scales them by the divisor of the range in force; without a range code
 * nothing is read.
 */
#include "channels.h"
#include "counts.h"
#include "divisors.h"
#include "input_module.h"
#include "input_range.h"
#include "register_io.h"

namespace tarvix::frame {

uint8_t get_readings(const InputModule& m, uint32_t handle, uint32_t channel, double* values) {
    uint8_t code = 0;
    if (uint8_t status = lookup_range(handle, &code); status != kOk) return status;
    double divisor = reading_divisor(code);
    uint8_t c = channel_of(channel);
    uint16_t words[8] = {};
    int32_t count = c == kAllChannels ? static_cast<int32_t>(m.channels) : 1;
    // Channel c sits at input register c + 1, so channel 0 and a read of all both start at 1.
    int32_t first = c == kAllChannels ? 1 : c + 1;
    uint8_t status = read_input(handle, first, words, count);
    if (status == kOk && values != nullptr)
        for (int32_t i = 0; i < count; ++i) values[i] = scaled(words[i], divisor);
    return status;
}

}  // namespace tarvix::frame
