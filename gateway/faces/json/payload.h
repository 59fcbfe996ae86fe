// The published payloads, version 2 of the topic contract (the man page lists them).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/reading.h"

namespace tarvix::gateway {

constexpr int kPayloadVersion = 2;

// UTC with milliseconds: "2026-12-16T10:00:00.000Z".
std::string utc_text(std::chrono::system_clock::time_point time);

// A poll's readings on `<prefix>/<module>/state`; a channel without a valid value has null.
std::string state_payload(const Reading& reading);
// A stored reading delivered late on `<prefix>/<module>/backlog`: the same, with "backlog": true.
std::string backlog_payload(const Reading& reading);

// A retained module status: "online", or "offline" / "wrong model" with reason and since.
std::string status_payload(const ModuleStatus& status);

// The gateway's own retained status (and its last will when `state` is "offline"); `role`
// is "active" or "standby", `token` tells instances of one name apart ("" leaves it out),
// `term` is the role's term this instance holds or claims (0 leaves it and the time out).
std::string gateway_payload(const std::string& state, const std::string& instance, const std::string& shard,
                            const std::vector<std::string>& modules, const std::string& role = "active",
                            const std::string& token = "", int64_t term = 0);

// The answer to a command; `id` is echoed as the request gave it (absent: null).
std::string reply_payload(const nlohmann::json& id, const std::string& error);

}  // namespace tarvix::gateway
