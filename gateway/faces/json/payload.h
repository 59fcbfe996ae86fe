// The published payloads, version 2 of the topic contract (the man page lists them).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/reading.h"
#include "core/time_text.h"
#include "core/topics.h"

namespace tarvix::gateway {

// A poll's readings on `<prefix>/<module>/state`; a channel without a valid value has null.
std::string state_payload(const Reading& reading);
// A stored reading delivered late on `<prefix>/<module>/backlog`: the same, with "backlog": true.
std::string backlog_payload(const Reading& reading);

// A retained module status: "online", or "offline" / "wrong model" with reason and since.
std::string status_payload(const ModuleStatus& status);

// The answer to a command; `id` is echoed as the request gave it (absent: null).
std::string reply_payload(const nlohmann::json& id, const std::string& error);

}  // namespace tarvix::gateway
