#include "input_module.h"
#include "register_io.h"
#include "status.h"

namespace tarvix::frame {
namespace {
constexpr uint8_t kAllChannels = 255;
constexpr uint8_t kHighestChannel = 7;  // a bit beyond 7 would leave the 8-bit mask
}  // namespace

uint32_t get_channel_status(const InputModule& m, uint32_t handle, uint8_t* enable_mask) {
    uint16_t word = 0;
    uint32_t result = read_holding(handle, m.disable_register, &word);
    if (!failed(result) && enable_mask != nullptr)
        *enable_mask = static_cast<uint8_t>(~word & m.channel_bits);
    return compose(m.base, result);
}

uint32_t set_channel_status(const InputModule& m, uint32_t handle, uint32_t channel, uint32_t value) {
    auto c = static_cast<uint8_t>(channel & 0xFF);
    if (c == kAllChannels)
        return compose(m.base, write_holding(handle, m.disable_register, value & m.channel_bits));
    if (c > kHighestChannel) return m.base + TARVIX_STATUS_INVALID_ARGUMENT;
    uint16_t word = 0;
    uint32_t result = read_holding(handle, m.disable_register, &word);
    if (failed(result)) return compose(m.base, result);
    // Work on the whole low byte so that bits no channel owns are written back as they were.
    auto enabled = static_cast<uint8_t>(~word & 0xFF);
    auto bit = static_cast<uint8_t>(1u << c);
    enabled = (value & 0xFF) != 0 ? enabled | bit : enabled & ~bit;
    return compose(m.base, write_holding(handle, m.disable_register, static_cast<uint8_t>(~enabled)));
}

}  // namespace tarvix::frame
