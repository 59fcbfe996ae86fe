#include "faces/sparkplug/sparkplug_host.h"

namespace tarvix::gateway::sparkplug {

HostState::Verdict HostState::take(bool online, uint64_t timestamp, bool live, uint64_t now) {
    uint64_t distance = timestamp > now ? timestamp - now : now - timestamp;
    if (distance > kHostClockWindowMs) return Verdict::OutOfWindow;
    bool newer = !seen_ || timestamp > last_timestamp_;
    bool same = seen_ && timestamp == last_timestamp_;
    bool taken;
    if (online && (!seen_ || last_online_)) {
        // The session in force, again (a retained copy after the node's own reconnect), or a
        // later one; a host announcing itself now counts whatever its clock says.
        taken = newer || same || live;
    } else if (online) {
        // After an offline: a newer session. A live one older than that offline is the host
        // with its clock stepped back; one of the same time is the session whose death was seen.
        taken = newer || (live && !same);
    } else {
        // The death of the session in force carries its birth's timestamp; an older one is an
        // earlier session's, late.
        taken = newer || (same && last_online_);
    }
    if (!taken) return Verdict::Stale;
    seen_ = true;
    last_online_ = online;
    last_timestamp_ = timestamp;
    online_ = online;
    return Verdict::Taken;
}

}  // namespace tarvix::gateway::sparkplug
