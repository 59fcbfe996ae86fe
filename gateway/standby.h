// A standby gateway: watches the active instance's retained status on the broker and,
// when that turns offline (its last will or a clean stop), claims the active role. Two
// standbys claiming at once settle on one: each claim carries a random token, and the
// retained claim the broker holds after a short settle decides.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "broker.h"

namespace tarvix::gateway {

class Standby {
public:
    static constexpr std::chrono::milliseconds kSettle{2000};

    explicit Standby(Broker& broker) : broker_(broker) {}

    // A payload on the gateway's status topic ("" when it was cleared); the network thread calls it.
    void heard(const std::string& payload);
    // Advances the watch; true once this instance holds the active role (it keeps it).
    bool poll();

private:
    enum class Phase { Watching, Claiming, Active };

    Broker& broker_;
    std::mutex mutex_;
    Phase phase_ = Phase::Watching;
    bool heard_ = false;   // anything on the topic since the link came up
    bool vacant_ = false;  // the last payload said nobody is active
    std::string holder_;   // the token of the last claim or active status heard
    bool was_connected_ = false;
    std::chrono::steady_clock::time_point connected_at_{}, claimed_at_{};
};

}  // namespace tarvix::gateway
