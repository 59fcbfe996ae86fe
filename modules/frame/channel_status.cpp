#include "cache_keys.h"
#include "channels.h"
#include "input_module.h"
#include "register_io.h"

namespace tarvix::frame {
namespace {
constexpr uint8_t kHighestChannel = 7;  // a bit beyond 7 would leave the 8-bit mask

uint8_t enabled_of(const InputModule& m, uint32_t disable_word) {
    return static_cast<uint8_t>(~disable_word & m.channel_bits);
}

// Every channel on reads 0xFF, which the cache takes for "nothing kept": the copy carries a marker bit.
constexpr uint32_t kKept = 0x100;

void keep(uint32_t handle, uint8_t enabled) { Orvam_SetCachedValue(handle, cache_key::kChannelMask, kKept | enabled); }

// Keeps the channels switched on after a write. A refused write changed nothing; a lost one
// ends the link, and with it every copy.
uint8_t remember_write(uint32_t handle, uint8_t status, uint8_t enabled) {
    if (status == kOk) keep(handle, enabled);
    return status;
}
}  // namespace

uint8_t get_channel_status(const InputModule& m, uint32_t handle, uint8_t* enable_mask) {
    uint16_t word = 0;
    uint8_t status = read_holding(handle, m.disable_register, &word);
    if (status != kOk) return status;
    keep(handle, enabled_of(m, word));
    if (enable_mask != nullptr) *enable_mask = enabled_of(m, word);
    return status;
}

bool cached_channel_mask(uint32_t handle, uint8_t* enable_mask) {
    uint32_t cached = ORVAM_CACHE_EMPTY;
    if (status_of(Orvam_GetCachedValueWithin(handle, cache_key::kChannelMask, cache_key::kSettingsMaxAgeMs,
                                             &cached)) != kOk ||
        (cached & kKept) == 0)
        return false;
    *enable_mask = static_cast<uint8_t>(cached & 0xFF);
    return true;
}

uint8_t set_channel_status(const InputModule& m, uint32_t handle, uint32_t channel, uint32_t value) {
    uint8_t c = channel_of(channel);
    if (c == kAllChannels) {
        uint32_t word = value & m.channel_bits;
        return remember_write(handle, write_holding(handle, m.disable_register, word), enabled_of(m, word));
    }
    if (c > kHighestChannel) return kInvalidArgument;
    uint16_t word = 0;
    if (uint8_t status = read_holding(handle, m.disable_register, &word); status != kOk) return status;
    // Work on the whole low byte so that bits no channel owns are written back as they were.
    auto enabled = static_cast<uint8_t>(~word & 0xFF);
    auto bit = static_cast<uint8_t>(1u << c);
    enabled = (value & 0xFF) != 0 ? enabled | bit : enabled & ~bit;
    return remember_write(handle, write_holding(handle, m.disable_register, static_cast<uint8_t>(~enabled)),
                          enabled & m.channel_bits);
}

}  // namespace tarvix::frame
