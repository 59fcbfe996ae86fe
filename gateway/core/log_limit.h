// Log lines that messages from outside cause, bounded: a flood of them must not flood the
// journal. At most a burst of lines a period; the others are counted, and the next line
// that goes out says how many were held back.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/log.h"

namespace tarvix::gateway {

class LogLimit {
public:
    LogLimit(size_t burst, std::chrono::seconds period) : burst_(burst), period_(period) {}

    // Writes the line when fewer than the burst went out this period; else counts it.
    void log(LogLevel level, const std::string& message);

private:
    const size_t burst_;
    const std::chrono::steady_clock::duration period_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point start_{};
    size_t lines_ = 0;
    uint64_t held_back_ = 0;
};

}  // namespace tarvix::gateway
