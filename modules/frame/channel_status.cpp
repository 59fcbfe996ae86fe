#include "channels.h"
#include "input_module.h"
#include "register_io.h"

namespace tarvix::frame {
namespace {
constexpr uint8_t kHighestChannel = 7;  // a bit beyond 7 would leave the 8-bit mask
}  // namespace

uint8_t get_channel_status(const InputModule& m, uint32_t handle, uint8_t* enable_mask) {
    uint16_t word = 0;
    uint8_t status = read_holding(handle, m.disable_register, &word);
    if (status == kOk && enable_mask != nullptr) *enable_mask = static_cast<uint8_t>(~word & m.channel_bits);
    return status;
}

uint8_t set_channel_status(const InputModule& m, uint32_t handle, uint32_t channel, uint32_t value) {
    uint8_t c = channel_of(channel);
    if (c == kAllChannels) return write_holding(handle, m.disable_register, value & m.channel_bits);
    if (c > kHighestChannel) return kInvalidArgument;
    uint16_t word = 0;
    if (uint8_t status = read_holding(handle, m.disable_register, &word); status != kOk) return status;
    // Work on the whole low byte so that bits no channel owns are written back as they were.
    auto enabled = static_cast<uint8_t>(~word & 0xFF);
    auto bit = static_cast<uint8_t>(1u << c);
    enabled = (value & 0xFF) != 0 ? enabled | bit : enabled & ~bit;
    return write_holding(handle, m.disable_register, static_cast<uint8_t>(~enabled));
}

}  // namespace tarvix::frame
