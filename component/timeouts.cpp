#include "timeouts.h"

#include <cstdlib>

namespace tarvix::component {
namespace {

std::chrono::milliseconds env_ms(const char* name, std::chrono::milliseconds fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value <= 0 || value > 3600 * 1000) return fallback;
    return std::chrono::milliseconds(value);
}

}  // namespace

Timeouts Timeouts::from_environment() {
    Timeouts t;
    t.response = env_ms("TARVIX_TIMEOUT_MS", t.response);
    t.connect = env_ms("TARVIX_CONNECT_TIMEOUT_MS", t.connect);
    return t;
}

}  // namespace tarvix::component
