#include "core/log.h"

#include <unistd.h>

#include <atomic>

namespace tarvix::gateway {

namespace {

std::atomic<LogLevel> threshold{LogLevel::Info};

constexpr const char* kNames[] = {"error", "warn", "info", "debug"};

}  // namespace

void set_log_level(LogLevel level) { threshold.store(level, std::memory_order_relaxed); }

bool log_enabled(LogLevel level) {
    return static_cast<int>(level) <= static_cast<int>(threshold.load(std::memory_order_relaxed));
}

bool parse_log_level(std::string_view text, LogLevel& level) {
    for (int i = 0; i < 4; ++i) {
        if (text == kNames[i]) {
            level = static_cast<LogLevel>(i);
            return true;
        }
    }
    return false;
}

void log(LogLevel level, const std::string& message) {
    if (!log_enabled(level)) return;
    std::string line = "tarvix-gateway: ";
    line += kNames[static_cast<int>(level)];
    line += ": ";
    // One event, one line: a newline inside the message (from a module or a broker) is not kept.
    for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    // One write keeps lines from several threads whole.
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

}  // namespace tarvix::gateway
