/*
 * Fetches the range code first, since it decides the divisor, then reads the raw words and scales
 * each one.
 */
#include "divisors.h"
#include "input_module.h"
#include "input_range.h"
#include "register_io.h"
#include "counts.h"
#include "status.h"

namespace tarvix::frame {
namespace {
constexpr uint8_t kAllChannels = 255;
}

uint32_t get_readings(const InputModule& m, uint32_t handle, uint32_t channel, double* values) {
    uint8_t code = 0;
    if (uint8_t status = lookup_range(handle, &code); status != 0) return m.base + status;
    double divisor = reading_divisor(code);
    auto c = static_cast<uint8_t>(channel & 0xFF);
    // Room for eight words, so a model's `channels` must not exceed 8.
    uint16_t words[8] = {};
    int32_t count = c == kAllChannels ? static_cast<int32_t>(m.channels) : 1;
    // Channel c lies in register c + 1: channel 3 reads register 4.
    int32_t first = c == kAllChannels ? 1 : c + 1;
    uint32_t result = read_input(handle, first, words, count);
    if (!failed(result) && values != nullptr)
        for (int32_t i = 0; i < count; ++i) values[i] = scaled(words[i], divisor);
    return compose(m.base, result);
}

}  // namespace tarvix::frame
