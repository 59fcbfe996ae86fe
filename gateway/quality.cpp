/*
 * Rates a single channel reading as good, disabled or bad and gives each rating its text, with
 * "bad" also covering a value outside the enum.
 */
#include "quality.h"

#include <cmath>

namespace tarvix::gateway {

const char* quality_name(Quality quality) {
    switch (quality) {
        case Quality::Good: return "good";
        case Quality::Disabled: return "disabled";
        case Quality::Bad: return "bad";
    }
    return "bad";
}

Quality channel_quality(uint32_t status, double value, bool enabled) {
    if (!enabled) return Quality::Disabled;
    if (status != 0 || !std::isfinite(value)) return Quality::Bad;
    return Quality::Good;
}

}  // namespace tarvix::gateway
