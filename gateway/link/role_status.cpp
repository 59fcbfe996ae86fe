/*
 * Turns the JSON text of a gateway status into a RoleStatus and builds such text in turn. Reading
 * checks field by field and gives up at the first one it cannot accept. The state, token and term
 * that gateway_payload writes are the fields read_role_status looks at.
 */
#include "link/role_status.h"

#include "core/bounded_json.h"
#include "core/time_text.h"
#include "core/topics.h"

namespace tarvix::gateway {

std::optional<RoleStatus> read_role_status(const std::string& payload, std::string& why) {
    RoleStatus status;
    if (payload.empty()) return status;
    nlohmann::json doc;
    // An empty result means the text parsed, and it also clears whatever the caller left in `why`.
    why = parse_bounded(payload, doc);
    if (!why.empty()) return std::nullopt;
    if (!doc.is_object() || !doc.contains("state") || !doc["state"].is_string()) {
        why = "no \"state\" text";
        return std::nullopt;
    }
    status.online = doc["state"] == "online";
    if (doc.contains("term")) {
        const auto& term = doc["term"];
        // The type is tested first, since get() throws on a text; 3.0 is refused too, as it parses
        // as a floating-point number.
        if (!term.is_number_integer() || term.get<int64_t>() < 1 || term.get<int64_t>() > kMaxTerm) {
            why = "\"term\" is not a whole number from 1 to " + std::to_string(kMaxTerm);
            return std::nullopt;
        }
        status.term = term.get<int64_t>();
    }
    if (doc.contains("token")) {
        const auto& token = doc["token"];
        if (!token.is_string() || token.get_ref<const std::string&>().size() > kMaxTokenChars) {
            why = "\"token\" is not a text of at most " + std::to_string(kMaxTokenChars) + " characters";
            return std::nullopt;
        }
        status.token = token.get<std::string>();
    }
    return status;
}

std::string gateway_payload(const std::string& state, const std::string& instance, const std::string& shard,
                            const std::vector<std::string>& modules, const std::string& role, const std::string& token,
                            int64_t term) {
    nlohmann::ordered_json doc = {{"v", kPayloadVersion}, {"state", state}, {"instance", instance}, {"role", role}};
    if (!token.empty()) doc["token"] = token;
    // The clock is read only along with a term, so without one equal arguments give equal text.
    if (term > 0) {
        doc["term"] = term;
        doc["time"] = utc_text(std::chrono::system_clock::now());
    }
    if (state == "online") {
        doc["shard"] = shard;
        doc["modules"] = modules;
    }
    return doc.dump();
}

}  // namespace tarvix::gateway
