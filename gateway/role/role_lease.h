// One active instance of a gateway name at a time. The role is a lease with a term: a claim
// publishes term + 1 with this process's random token on the gateway's retained status
// topic; the holder renews it (same term, fresh time) every renew interval, and answers
// commands only while the broker shows its term and token as the latest. Every instance
// watches the topic: a higher term, or another token on the same term, ends a holder's
// role at once; a status lower than the latest term is stale and ignored (the holder says
// its own again); a status not renewed within the lease bound is taken as vacant. After a
// reconnect (or a stall that outlasted its own lease) a holder takes nothing until it has
// heard the retained status again, and acts on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "link/broker.h"
#include "link/role_watch.h"

namespace tarvix::gateway {

struct RoleTiming {
    std::chrono::milliseconds settle;  // a claim stands this long before it is acted on
    std::chrono::milliseconds renew;   // the holder's renewals
    std::chrono::milliseconds lease;   // another's status not renewed for this long is vacant
    std::chrono::milliseconds own;     // the holder's own status not heard back for this long: check first

    // Tied to the broker's keepalive: the broker gives a dead holder's link up within 1.5
    // keepalives, the holder doubts itself after one, and others wait two (four renewals).
    static RoleTiming for_keepalive(int keepalive_s);
};

class RoleLease : public RoleWatch {
public:
    // `standby`: waits for the role to be vacant; otherwise claims it as soon as the
    // retained status is heard (the instance started as the active one).
    RoleLease(Broker& broker, bool standby, RoleTiming timing);

    void link_up() override;
    void heard(const std::string& topic, const std::string& payload) override;
    void retained_heard() override;
    bool may_command() override;

    // Advances the lease (the main thread, often); true while this instance should poll.
    bool tick();
    bool holds();

private:
    enum class Phase { Watching, Claiming, Checking, Holding };
    using Clock = std::chrono::steady_clock;
    struct Top {  // the latest term heard and its holder
        int64_t term = 0;
        std::string token;
        bool online = false;
        bool renewed = false;  // heard more than once under this term
        bool stale_told = false;
        Clock::time_point heard_at{};
    };

    void heard_status(const std::string& payload);
    // Under mutex_: a status of a term and token not seen before became the latest.
    void new_top(int64_t term, const std::string& token, bool online);
    void claim(Clock::time_point now);
    void hold(Clock::time_point now);
    bool vacant(Clock::time_point now);
    void resolve_check(Clock::time_point now);
    bool mine() const { return term_ > 0 && top_.term == term_ && top_.token == broker_.token(); }

    Broker& broker_;
    const RoleTiming timing_;
    const bool started_active_;
    std::mutex mutex_;
    Phase phase_;
    Top top_;
    int64_t term_ = 0;        // the term this instance claimed or holds
    bool ever_held_ = false;  // polling goes on through a check after holding
    bool lost_ = false;       // the role went elsewhere: the link is let go (tick)
    bool say_again_ = false;  // the holder answers a stale or unreadable status with its own
    bool link_ = false;       // a link is up
    bool retained_ = false;   // its retained statuses have all arrived
    Clock::time_point claimed_at_{}, renewed_at_{}, echoed_at_{};
    std::set<std::string> known_;  // tokens of standbys' statuses and renewing holders
};

}  // namespace tarvix::gateway
