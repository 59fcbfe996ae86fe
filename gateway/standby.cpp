#include "standby.h"

#include <nlohmann/json.hpp>

#include "log.h"

namespace tarvix::gateway {

void Standby::heard(const std::string& payload) {
    // Whatever cannot be read as a status (too big, not JSON) leaves the role where it is.
    if (payload.size() > 65536) return;
    auto doc = nlohmann::json::parse(payload, nullptr, false);
    std::lock_guard lock(mutex_);
    heard_ = true;
    if (payload.empty()) {
        vacant_ = true;
        holder_.clear();
        return;
    }
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("state") || !doc["state"].is_string()) return;
    vacant_ = doc["state"] != "online";
    holder_ = doc.contains("token") && doc["token"].is_string() ? doc["token"].get<std::string>() : "";
}

bool Standby::poll() {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::Active) return true;
    bool connected = broker_.connected();
    if (!connected) {
        // The retained status is heard again after the next connect.
        was_connected_ = false;
        heard_ = false;
        phase_ = Phase::Watching;
        return false;
    }
    if (!was_connected_) {
        was_connected_ = true;
        connected_at_ = now;
    }
    if (phase_ == Phase::Watching) {
        // Nobody active: an offline status, a cleared one, or none at all once a retained
        // value would have arrived.
        bool vacant = heard_ ? vacant_ : now - connected_at_ >= kSettle;
        if (!vacant) return false;
        log(LogLevel::Info, "standby: no active instance; claiming the active role");
        broker_.publish_claim();
        phase_ = Phase::Claiming;
        claimed_at_ = now;
        return false;
    }
    if (now - claimed_at_ < kSettle) return false;
    if (heard_ && !vacant_ && holder_ == broker_.token()) {
        phase_ = Phase::Active;
        log(LogLevel::Info, "standby: taking over as the active instance");
        return true;
    }
    log(LogLevel::Info, "standby: another instance took the active role; watching it");
    phase_ = Phase::Watching;
    return false;
}

}  // namespace tarvix::gateway
