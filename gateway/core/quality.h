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

// Where a good value stands against the module's own two alarm limits.
enum class Alarm : uint8_t {
    None,
    High,  // above the upper limit
    Low,   // below the lower limit
};

// "" for none, else "high" or "low".
const char* alarm_name(Alarm alarm);

// The module does not say which limit is the upper one, so the smaller is the lower.
// Equal limits mean no alarm; a value on a limit is no alarm; a channel that is not good
// has none.
Alarm channel_alarm(Quality quality, double value, double first_limit, double second_limit);

}  // namespace tarvix::gateway
