/*
 * Limits log lines by counting them in a window that opens with the first line let out, not at
 * fixed clock times.
 */
#include "core/log_limit.h"

namespace tarvix::gateway {

void LogLimit::log(LogLevel level, const std::string& message) {
    if (!log_enabled(level)) return;
    uint64_t held_back = 0;
    {
        std::lock_guard lock(mutex_);
        auto now = std::chrono::steady_clock::now();
        if (lines_ == 0 || now - start_ >= period_) {
            start_ = now;
            lines_ = 0;
        }
        if (lines_ >= burst_) {
            ++held_back_;
            return;
        }
        ++lines_;
        held_back = held_back_;
        held_back_ = 0;
    }
    // Written after the lock is released, so a slow stderr does not hold up threads whose lines
    // are merely counted.
    gateway::log(level, held_back == 0
                            ? message
                            : message + " (" + std::to_string(held_back) + " lines like it held back before)");
}

}  // namespace tarvix::gateway
