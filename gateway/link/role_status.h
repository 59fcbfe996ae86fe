// What a payload on the gateway's status topic says about the active role: who holds it
// (a token), under which term, and whether the holder says it is online.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvix::gateway {

// Terms count hand-overs; far beyond any real count, low enough to add one without overflow.
constexpr int64_t kMaxTerm = int64_t(1) << 53;
// A token is the gateway's 16 hex digits; a longer one is nobody's.
constexpr size_t kMaxTokenChars = 64;

struct RoleStatus {
    bool online = false;  // "state": "online"; offline and a cleared status hold nothing
    int64_t term = 0;     // 0: none given (a status from before terms, a cleared one, or a forgery)
    std::string token;
};

// The status `payload` states ("" is a cleared status: nobody, term 0), or nothing with the
// reason in `why` when it cannot be read as one (size, JSON, a field's type or range).
std::optional<RoleStatus> read_role_status(const std::string& payload, std::string& why);

// The gateway's own retained status (and its last will when `state` is "offline"); `role`
// is "active" or "standby", `token` tells instances of one name apart ("" leaves it out),
// `term` is the role's term this instance holds or claims (0 leaves it and the time out).
std::string gateway_payload(const std::string& state, const std::string& instance, const std::string& shard,
                            const std::vector<std::string>& modules, const std::string& role = "active",
                            const std::string& token = "", int64_t term = 0);

}  // namespace tarvix::gateway
