/*
 * Settles the two time-outs in layers: a nonzero argument beats the environment variable, which
 * beats the default in the struct. An unusable variable is reported through notice_once() and
 * skipped, while an argument out of range refuses the whole pair.
 */
#include "timeouts.h"

#include <cstdlib>
#include <string>

#include "tarvix/OrvamApisR.h"
#include "trace.h"

namespace tarvix::component {
namespace {

std::chrono::milliseconds env_ms(const char* name, std::chrono::milliseconds fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // `end` must reach the terminator, so "500ms" is refused as a whole instead of being read as
    // 500, and so is text without digits.
    if (end == text || *end != '\0' || value <= 0 || value > ORVAM_TIMEOUT_MS_MAX) {
        notice_once(name, std::string(name) + "=\"" + text + "\" is not a number of milliseconds from 1 to " +
                              std::to_string(ORVAM_TIMEOUT_MS_MAX) + "; using " + std::to_string(fallback.count()));
        return fallback;
    }
    return std::chrono::milliseconds(value);
}

}  // namespace

Timeouts Timeouts::from_environment() {
    Timeouts t;
    t.response = env_ms("TARVIX_TIMEOUT_MS", t.response);
    t.connect = env_ms("TARVIX_CONNECT_TIMEOUT_MS", t.connect);
    return t;
}

std::optional<Timeouts> Timeouts::chosen(int32_t connect_ms, int32_t response_ms) {
    auto fits = [](int32_t ms) { return ms >= 0 && ms <= ORVAM_TIMEOUT_MS_MAX; };
    if (!fits(connect_ms) || !fits(response_ms)) return std::nullopt;
    Timeouts t = from_environment();
    if (connect_ms != 0) t.connect = std::chrono::milliseconds(connect_ms);
    if (response_ms != 0) t.response = std::chrono::milliseconds(response_ms);
    return t;
}

}  // namespace tarvix::component
