// Times as every payload and page of the gateway writes them.
#pragma once

#include <chrono>
#include <string>

namespace tarvix::gateway {

// UTC with milliseconds: "2026-12-16T10:00:00.000Z".
std::string utc_text(std::chrono::system_clock::time_point time);

}  // namespace tarvix::gateway
