/*
 * Judges a channel in two steps: status, value and on/off flag give a quality, and that quality
 * with two limits gives an alarm. The functions keep no state, and the alarm rule relies on the
 * quality having been worked out first.
 */
#include "core/quality.h"

#include <algorithm>
#include <cmath>

namespace tarvix::gateway {

const char* quality_name(Quality quality) {
    switch (quality) {
        case Quality::Good: return "good";
        case Quality::Disabled: return "disabled";
        case Quality::Bad: return "bad";
    }
    // Reached only by a value outside the enum, which then counts as bad rather than good.
    return "bad";
}

Quality channel_quality(uint32_t status, double value, bool enabled) {
    if (!enabled) return Quality::Disabled;
    if (status != 0 || !std::isfinite(value)) return Quality::Bad;
    return Quality::Good;
}

const char* alarm_name(Alarm alarm) {
    switch (alarm) {
        case Alarm::High: return "high";
        case Alarm::Low: return "low";
        case Alarm::None: break;
    }
    return "";
}

Alarm channel_alarm(Quality quality, double value, double first_limit, double second_limit) {
    if (quality != Quality::Good || !std::isfinite(value)) return Alarm::None;
    if (!std::isfinite(first_limit) || !std::isfinite(second_limit) || first_limit == second_limit) return Alarm::None;
    // Limits of 80 and 20 become 20 and 80: 85 is high, 10 is low, 80 itself is none.
    double lower = std::min(first_limit, second_limit);
    double upper = std::max(first_limit, second_limit);
    if (value > upper) return Alarm::High;
    if (value < lower) return Alarm::Low;
    return Alarm::None;
}

}  // namespace tarvix::gateway
