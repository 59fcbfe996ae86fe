// What a channel's reading is worth: the one rule every face of the gateway follows.
#pragma once

#include <cstdint>

namespace tarvix::gateway {

enum class Quality : uint8_t {
    Good,      // the value is a measurement
    Disabled,  // the channel is switched off on the module: it measures nothing
    Bad,       // the read failed for this channel, or gave no finite number
};

// "good", "disabled", "bad".
const char* quality_name(Quality quality);

// Off wins over a failure: a channel switched off has no reading to fail.
Quality channel_quality(uint32_t status, double value, bool enabled);

}  // namespace tarvix::gateway
