// Response and connect time-outs, overridable per process through the environment.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tarvix::component {

struct Timeouts {
    std::chrono::milliseconds response{1000};
    std::chrono::milliseconds connect{2000};

    // TARVIX_TIMEOUT_MS and TARVIX_CONNECT_TIMEOUT_MS, read when a connection opens.
    static Timeouts from_environment();

    // A handle's own time-outs in milliseconds, 0 standing for the process
    // default; nothing when either lies outside 0 to ORVAM_TIMEOUT_MS_MAX.
    static std::optional<Timeouts> chosen(int32_t connect_ms, int32_t response_ms);
};

}  // namespace tarvix::component
