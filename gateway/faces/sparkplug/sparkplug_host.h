// What the edge node makes of its primary host's STATE messages: whether the host counts
// as online, so that births go out. A message whose timestamp is far from the gateway's
// clock is not taken (one message must not stop the node for good), and a stale retained
// "online" from before an "offline" seen since does not count.
#pragma once

#include <cstdint>

namespace tarvix::gateway::sparkplug {

// How far a STATE timestamp may be from the gateway's clock, either way.
constexpr uint64_t kHostClockWindowMs = 24ull * 3600 * 1000;

class HostState {
public:
    enum class Verdict {
        Taken,        // the message is now what the node goes by
        Stale,        // older than what the node goes by: ignored
        OutOfWindow,  // its timestamp is more than the window from the gateway's clock: ignored
    };

    // A STATE message: `live` when it was published while the node was subscribed (not a
    // retained copy handed over at subscription); `now` is the gateway's clock, ms.
    Verdict take(bool online, uint64_t timestamp, bool live, uint64_t now);
    // The node's own link went down: the host counts as offline until a state comes again;
    // what was seen before still orders the next ones.
    void link_lost() { online_ = false; }
    bool online() const { return online_; }

private:
    bool online_ = false;  // as the node goes by it
    bool seen_ = false;    // a message was taken: the two below hold
    bool last_online_ = false;
    uint64_t last_timestamp_ = 0;
};

}  // namespace tarvix::gateway::sparkplug
