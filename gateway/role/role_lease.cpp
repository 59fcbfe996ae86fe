/*
 * Runs the active role as a lease from two sides: link_up(), heard() and retained_heard() record
 * what the broker shows, and tick() acts on it by moving the phase and calling the broker. A
 * standby passes through Watching, Claiming and Checking to Holding, while an instance started as
 * active begins at Checking. Both sides share their state under mutex_. tick() calls the broker
 * with that mutex held, so such a call must not come back into this class on the same thread.
 */
#include "role/role_lease.h"

#include "core/log.h"
#include "link/role_status.h"

namespace tarvix::gateway {

namespace {

// Tokens remembered as known instances; a broker flooding standby statuses only makes the
// "unknown claimant" log less telling.
constexpr size_t kMaxKnownTokens = 256;

std::string seconds(std::chrono::steady_clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

}  // namespace

// All but settle scale with the keepalive: 30 s gives a renewal every 15 s, self-doubt after 30 s
// and vacancy after 60 s. The halving is done in milliseconds, so 5 s gives 2500 ms and not a
// truncated 2 s.
RoleTiming RoleTiming::for_keepalive(int keepalive_s) {
    std::chrono::milliseconds keepalive = std::chrono::seconds(keepalive_s);
    return {
        .settle = std::chrono::milliseconds(2000), .renew = keepalive / 2, .lease = 2 * keepalive, .own = keepalive};
}

RoleLease::RoleLease(Broker& broker, bool standby, RoleTiming timing)
    : broker_(broker),
      timing_(timing),
      started_active_(!standby),
      phase_(standby ? Phase::Watching : Phase::Checking) {}

// Another instance may have claimed the role while the link was down, so a holder goes back to
// Checking. Clearing retained_ makes tick() wait for the statuses of this connection instead of
// judging by those of the last one.
void RoleLease::link_up() {
    std::lock_guard lock(mutex_);
    link_ = true;
    retained_ = false;
    if (phase_ == Phase::Holding) phase_ = Phase::Checking;
}

void RoleLease::retained_heard() {
    std::lock_guard lock(mutex_);
    retained_ = true;
}

void RoleLease::heard(const std::string& topic, const std::string& payload) {
    if (topic == broker_.topics().gateway()) {
        heard_status(payload);
        return;
    }
    auto token = broker_.topics().standby_token(topic);
    // Overlong tokens are left out, which together with kMaxKnownTokens bounds the memory known_
    // can take.
    if (!token || payload.empty() || token->size() > kMaxTokenChars) return;
    std::lock_guard lock(mutex_);
    if (known_.size() >= kMaxKnownTokens) known_.clear();
    known_.insert(*token);
}

// Sorts a status into one of three: news of the claim already on top, a newer claim that replaces
// it, or a stale one. It publishes nothing itself; a needed answer is left in say_again_ for the
// next tick().
void RoleLease::heard_status(const std::string& payload) {
    std::string why;
    auto status = read_role_status(payload, why);
    auto now = Clock::now();
    std::lock_guard lock(mutex_);
    if (!status) {
        log(LogLevel::Warn, "role: unreadable status on " + broker_.topics().gateway() + " ignored: " + why);
        say_again_ = phase_ == Phase::Holding;
        return;
    }
    // The holder's own will (or clean stop) may carry no term when it was set before the
    // term was known: an offline naming the latest holder ends its lease all the same.
    bool same = !status->token.empty() && status->token == top_.token &&
                (status->term == top_.term || (status->term == 0 && !status->online));
    if (same) {
        // A second online status under the same term and token counts as a renewal, so this token
        // is already known if it claims a higher term later.
        if (status->online && top_.online) {
            top_.renewed = true;
            if (known_.size() >= kMaxKnownTokens) known_.clear();
            known_.insert(status->token);
        }
        top_.online = status->online;
        top_.heard_at = now;
        top_.stale_told = false;
        // Only an online echo of this instance's own claim moves echoed_at_, the time on which
        // may_command() rests.
        if (status->online && mine()) echoed_at_ = now;
        // An offline for the holder that the holder did not say: it says it is online again.
        if (!status->online && phase_ == Phase::Holding) say_again_ = true;
        return;
    }
    // With term 5 of token A on top, term 6 replaces it whatever its token, term 5 of token B
    // replaces it too, and term 4 is stale. On equal terms the status heard last thus wins, which
    // settles a race between two claims.
    if (status->term > top_.term || (status->term == top_.term && top_.term > 0)) {
        new_top(status->term, status->token, status->online);
        return;
    }
    log(LogLevel::Info, "role: a status of term " + std::to_string(status->term) + " (token \"" + status->token +
                            "\") ignored: the current term is " + std::to_string(top_.term));
    say_again_ = phase_ == Phase::Holding;
}

// The two warnings only inform: the claim becomes the latest either way. A step from term 3 to 4
// is normal, one from 3 to 5 is logged.
void RoleLease::new_top(int64_t term, const std::string& token, bool online) {
    const std::string& own = broker_.token();
    if (top_.term > 0 && term > top_.term + 1)
        log(LogLevel::Warn, "role: the term jumps from " + std::to_string(top_.term) + " to " + std::to_string(term) +
                                " (token \"" + token + "\")");
    if (online && token != own && known_.count(token) == 0)
        log(LogLevel::Warn, "role: claim of term " + std::to_string(term) + " by token \"" + token +
                                "\", which names no known instance (no standby status, never seen renewing)");
    top_ = Top{.term = term, .token = token, .online = online, .heard_at = Clock::now()};
    // The echo of a claim() arrives here, as claim() leaves top_ alone; it starts the time that
    // may_command() measures.
    if (mine()) {
        echoed_at_ = top_.heard_at;
        return;
    }
    if (phase_ == Phase::Holding || (phase_ == Phase::Checking && ever_held_)) {
        // Fenced at once: may_command() says no from here on, before the next command is read.
        log(LogLevel::Warn, "role: lost the active role: term " + std::to_string(term) + " is held by token \"" +
                                token + "\"; no more commands here, standing by");
        // The role ends here, but become_standby() is left to the next tick(). With term_ at 0,
        // mine() can no longer match.
        lost_ = true;
        phase_ = Phase::Watching;
        term_ = 0;
    }
}

// Looks at the clock itself instead of trusting the phase, so a late tick() cannot stretch the
// permission beyond timing_.own after the last echo.
bool RoleLease::may_command() {
    std::lock_guard lock(mutex_);
    return phase_ == Phase::Holding && Clock::now() - echoed_at_ <= timing_.own;
}

bool RoleLease::holds() {
    std::lock_guard lock(mutex_);
    return phase_ == Phase::Holding;
}

bool RoleLease::tick() {
    // Taken before the lock, so a status heard while waiting for it may carry a later time. The
    // difference is then negative and counts as fresh.
    auto now = Clock::now();
    std::lock_guard lock(mutex_);
    if (lost_) {
        lost_ = false;
        broker_.become_standby();
    }
    // Without a link no phase moves, yet the return value below still holds, so a holder goes on
    // polling while offline.
    if (broker_.connected()) switch (phase_) {
            case Phase::Watching:
                // top_ starts out offline and would pass for vacant, so no claim is made before
                // the retained statuses have arrived.
                if (retained_ && vacant(now)) claim(now);
                break;
            case Phase::Claiming:
                // Two standbys that both saw term 4 both claim term 5. The settle time lets both
                // claims be heard, after which top_ names the later one and mine() is true for
                // that instance alone.
                if (now - claimed_at_ < timing_.settle) break;
                if (mine() && top_.online) {
                    log(LogLevel::Info,
                        "standby: taking over as the active instance (term " + std::to_string(term_) + ")");
                    broker_.become_active(term_);
                    phase_ = Phase::Checking;
                    // The claim is not yet a hold: the role is checked once more when retained
                    // statuses are next reported complete.
                    retained_ = false;
                } else {
                    log(LogLevel::Info, "standby: another instance took the active role; watching it");
                    phase_ = Phase::Watching;
                    term_ = 0;
                }
                break;
            case Phase::Checking:
                if (retained_) resolve_check(now);
                break;
            case Phase::Holding:
                if (now - echoed_at_ > timing_.own) {
                    // A stall (a frozen process, a slow link) may have outlasted the lease.
                    log(LogLevel::Warn, "role: own status not heard back from the broker for " +
                                            seconds(now - echoed_at_) + "; checking the role before taking commands");
                    phase_ = Phase::Checking;
                    retained_ = false;
                    broker_.check_role();
                    break;
                }
                if (say_again_ || now - renewed_at_ >= timing_.renew) {
                    say_again_ = false;
                    renewed_at_ = now;
                    broker_.renew();
                }
                break;
        }
    // A check does not interrupt polling for an instance that has held the role or was started as
    // active. A standby taking over for the first time polls only once it holds.
    return phase_ == Phase::Holding || (phase_ == Phase::Checking && (ever_held_ || started_active_));
}

// An offline holder is vacant at once, a silent one only after timing_.lease. The age runs from
// when the status was heard on this instance's own clock, so the clocks of two hosts need not
// agree. stale_told keeps the warning to one per silence.
bool RoleLease::vacant(Clock::time_point now) {
    if (!top_.online) return true;
    if (now - top_.heard_at <= timing_.lease) return false;
    if (!top_.stale_told)
        log(LogLevel::Warn, "role: the status of term " + std::to_string(top_.term) + " (token \"" + top_.token +
                                "\") was not renewed for " + seconds(now - top_.heard_at) +
                                ": taking the role as vacant");
    top_.stale_told = true;
    return true;
}

void RoleLease::claim(Clock::time_point now) {
    if (top_.term >= kMaxTerm) {
        log(LogLevel::Error, "role: the term is at its limit " + std::to_string(kMaxTerm) + "; no claim possible");
        return;
    }
    // term_ is set before the claim goes out so that mine() recognises its echo.
    term_ = top_.term + 1;
    log(LogLevel::Info, "standby: no active instance; claiming the active role (term " + std::to_string(term_) + ")");
    broker_.publish_claim(term_);
    phase_ = Phase::Claiming;
    claimed_at_ = now;
}

// Decides a check once the retained statuses are in: still the latest claim, hold on under the
// same term; first start as active, take the next term; otherwise stand by.
void RoleLease::resolve_check(Clock::time_point now) {
    // The online flag is not asked for: after a lost link the latest status may be this instance's
    // own offline will, and hold() puts that right.
    if (mine()) {
        hold(now);
        return;
    }
    // Taking over from a living holder happens only before the first hold. With term 7 on top,
    // this instance then holds term 8; once it has held, it yields to a newer claim instead of
    // taking the role back.
    if (started_active_ && !ever_held_) {
        // Started as the active instance: it takes the role under the next term, also from
        // a living holder, which stands by on hearing it.
        if (top_.term >= kMaxTerm) {
            log(LogLevel::Error, "role: the term is at its limit " + std::to_string(kMaxTerm) + "; no claim possible");
            return;
        }
        if (top_.online)
            log(LogLevel::Info, "role: taking the active role from token \"" + top_.token + "\" (term " +
                                    std::to_string(top_.term) + ")");
        term_ = top_.term + 1;
        hold(now);
        return;
    }
    if (ever_held_)
        log(LogLevel::Warn, "role: lost the active role: term " + std::to_string(top_.term) + " is held by token \"" +
                                top_.token + "\"; no more commands here, standing by");
    phase_ = Phase::Watching;
    term_ = 0;
    broker_.become_standby();
}

// Fills top_ as if the own status had already been heard, so mine() is true at once and the real
// echo counts as a renewal. Setting echoed_at_ to now allows one full timing_.own for that echo to
// arrive before commands are refused.
void RoleLease::hold(Clock::time_point now) {
    top_ = Top{.term = term_, .token = broker_.token(), .online = true, .heard_at = now};
    phase_ = Phase::Holding;
    ever_held_ = true;
    echoed_at_ = now;
    renewed_at_ = now;
    log(LogLevel::Info, "role: holding the active role (term " + std::to_string(term_) + ")");
    broker_.hold(term_);
}

}  // namespace tarvix::gateway
