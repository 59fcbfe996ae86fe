// Engineering values to signed 16-bit register counts and back.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace tarvix::frame {

// value x scale truncated toward zero, or nothing when NaN, infinite or outside
// -32768..32767 (it would reach the module as a different, wrapped value).
inline std::optional<uint16_t> truncated_count(double value, double scale) {
    double product = value * scale;
    if (!std::isfinite(product)) return std::nullopt;
    double count = std::trunc(product);
    if (count < -32768.0 || count > 32767.0) return std::nullopt;
    return static_cast<uint16_t>(static_cast<int16_t>(count));
}

// value x scale rounded half away from zero (plus 0.5 from zero up, minus 0.5
// below, truncated), or nothing when NaN, infinite or outside -32768..32767.
inline std::optional<uint16_t> rounded_count(double value, double scale) {
    double product = value * scale;
    if (!std::isfinite(product)) return std::nullopt;
    double count = std::trunc(product >= 0.0 ? product + 0.5 : product - 0.5);
    if (count < -32768.0 || count > 32767.0) return std::nullopt;
    return static_cast<uint16_t>(static_cast<int16_t>(count));
}

inline double scaled(uint16_t word, double divisor) { return static_cast<int16_t>(word) / divisor; }

}  // namespace tarvix::frame
