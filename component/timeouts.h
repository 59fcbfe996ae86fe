// Response and connect time-outs, overridable per process through the environment.
#pragma once

#include <chrono>

namespace tarvix::component {

struct Timeouts {
    std::chrono::milliseconds response{1000};
    std::chrono::milliseconds connect{2000};

    // TARVIX_TIMEOUT_MS and TARVIX_CONNECT_TIMEOUT_MS, read when a connection opens.
    static Timeouts from_environment();
};

}  // namespace tarvix::component
