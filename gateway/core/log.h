// The gateway's log: one line an event on stderr, so that a service manager's journal
// keeps it as it is. Never give it a password or a token.
#pragma once

#include <string>
#include <string_view>

namespace tarvix::gateway {

enum class LogLevel { Error, Warn, Info, Debug };

// Lines above `level` are dropped; the default is Info.
void set_log_level(LogLevel level);
bool log_enabled(LogLevel level);
// "error", "warn", "info" or "debug"; false (and `level` untouched) for anything else.
bool parse_log_level(std::string_view text, LogLevel& level);

// Writes "tarvix-gateway: <level>: <message>" as one line, in one write.
void log(LogLevel level, const std::string& message);

}  // namespace tarvix::gateway
