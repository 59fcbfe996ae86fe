// Bounds on every JSON document the gateway takes from outside: a size and a nesting depth,
// checked by the kit's one iterative scan (json_limits.h) before anything recursive (parse,
// dump, destroy) runs on it; the gateway's own size limit and wording.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json_limits.h"

namespace tarvix::gateway {

// A command is a few hundred bytes; 64 kB bounds what one MQTT message may make the gateway hold.
constexpr size_t kMaxJsonBytes = 64 * 1024;
constexpr int kMaxJsonDepth = json_limits::kMaxDepth;

// "" when `text` is within both limits, else a refusal naming the limit it passes.
std::string json_limit_fault(std::string_view text, size_t max_bytes = kMaxJsonBytes, int max_depth = kMaxJsonDepth);

// Parses `text` into `out` after the scan; "" on success, else the reason (a limit, or
// "malformed JSON").
std::string parse_bounded(std::string_view text, nlohmann::json& out);

// A user's value as a short text for a reply: at most `max_chars` characters of its dump
// (the value has passed the depth scan, so the dump is bounded).
std::string short_text(const nlohmann::json& value, size_t max_chars = 40);

}  // namespace tarvix::gateway
