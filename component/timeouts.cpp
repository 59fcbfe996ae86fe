#include "timeouts.h"

#include <cstdlib>
#include <string>

#include "trace.h"

namespace tarvix::component {
namespace {

std::chrono::milliseconds env_ms(const char* name, std::chrono::milliseconds fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value <= 0 || value > 3600 * 1000) {
        notice_once(name, std::string(name) + "=\"" + text + "\" is not a number of milliseconds from 1 to 3600000; using " +
                              std::to_string(fallback.count()));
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

}  // namespace tarvix::component
