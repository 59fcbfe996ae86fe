#include "faces/json/forward.h"

#include <algorithm>

#include "faces/json/payload.h"

namespace tarvix::gateway {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTick = std::chrono::milliseconds(50);
// Readings handed to the link and not yet acknowledged: past this, live readings wait in
// the store for the replay, and libmosquitto's message ids (16 bits) never wrap onto one in use.
constexpr size_t kMaxSent = 20000;
// Backlog readings in flight at once: the replay waits for acknowledgements beyond it.
constexpr size_t kMaxBacklogInFlight = 2000;
// A pass over the pending set that reached its end starts again from the oldest this much
// later, to pick up readings whose acknowledgement never came.
constexpr auto kPassPause = std::chrono::seconds(1);

}  // namespace

Forwarder::Forwarder(Store& store, Broker& broker, const Config& config)
    : store_(store),
      broker_(broker),
      outlet_(store.outlet("json")),
      rate_(config.store.replay_rate),
      // A reading not acknowledged within a keepalive is taken as lost with its link.
      ack_bound_(std::chrono::seconds(std::max(2, config.broker.keepalive))) {
    thread_ = std::thread(&Forwarder::replay, this);
}

Forwarder::~Forwarder() { stop(); }

void Forwarder::stop() {
    {
        std::lock_guard lock(stop_mutex_);
        stopping_ = true;
        stop_wake_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

void Forwarder::take_stored(const Reading& reading, Store::Id id) {
    if (!broker_.connected()) return;
    std::string topic = broker_.topics().state(reading.module);
    std::string payload = state_payload(reading);
    std::lock_guard lock(mutex_);
    if (sent_.size() >= kMaxSent) return;
    int mid = broker_.publish_acknowledged(topic, payload);
    if (mid <= 0) return;
    sent_[mid] = {id, Clock::now(), false};
    in_flight_.insert(id);
}

bool Forwarder::acknowledged(int mid, bool accepted) {
    Store::Id id;
    {
        std::lock_guard lock(mutex_);
        auto found = sent_.find(mid);
        if (found == sent_.end()) return false;
        id = found->second.id;
        if (found->second.backlog) {
            --backlog_in_flight_;
            if (accepted) ++backlog_acknowledged_;
        }
        in_flight_.erase(id);
        sent_.erase(found);
    }
    if (accepted) store_.delivered(outlet_, {id});
    return true;
}

void Forwarder::expire(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    for (auto it = sent_.begin(); it != sent_.end();) {
        if (now - it->second.when < ack_bound_) {
            ++it;
            continue;
        }
        if (it->second.backlog) --backlog_in_flight_;
        in_flight_.erase(it->second.id);
        it = sent_.erase(it);
    }
}

void Forwarder::replay() {
    Store::Id cursor = 0;
    Clock::time_point pass_end{};
    double budget = 0;
    auto last = Clock::now();
    auto rate_since = last;
    uint64_t rate_base = 0;
    std::unique_lock stop_lock(stop_mutex_);
    while (!stopping_) {
        stop_wake_.wait_for(stop_lock, kTick, [&] { return stopping_; });
        if (stopping_) break;
        stop_lock.unlock();
        auto now = Clock::now();
        expire(now);
        // The budget grows with time at the configured rate, at most one second's worth.
        budget = std::min(rate_, budget + rate_ * std::chrono::duration<double>(now - last).count());
        last = now;
        if (broker_.connected() && budget >= 1 && now >= pass_end) {
            size_t want;
            {
                std::lock_guard lock(mutex_);
                want = std::min(static_cast<size_t>(budget),
                                kMaxBacklogInFlight - std::min(kMaxBacklogInFlight, backlog_in_flight_));
            }
            if (want > 0) {
                auto items = store_.pending_after(outlet_, cursor, want);
                if (items.size() < want) {
                    // The end of the pending set: the next pass starts again from the oldest,
                    // after a pause, for readings whose acknowledgement never came.
                    cursor = 0;
                    pass_end = now + kPassPause;
                }
                Store::Id last_id = cursor;
                for (auto& item : items) {
                    last_id = item.id;
                    std::lock_guard lock(mutex_);
                    if (in_flight_.count(item.id) != 0 || sent_.size() >= kMaxSent) continue;
                    int mid = broker_.publish_acknowledged(broker_.topics().backlog(item.reading.module),
                                                           backlog_payload(item.reading));
                    if (mid <= 0) break;
                    sent_[mid] = {item.id, Clock::now(), true};
                    in_flight_.insert(item.id);
                    ++backlog_in_flight_;
                    budget -= 1;
                }
                if (items.size() >= want) cursor = last_id;
            }
        }
        if (now - rate_since >= std::chrono::seconds(1)) {
            uint64_t done;
            {
                std::lock_guard lock(mutex_);
                done = backlog_acknowledged_;
            }
            store_.set_replay_rate(static_cast<double>(done - rate_base) /
                                   std::chrono::duration<double>(now - rate_since).count());
            rate_base = done;
            rate_since = now;
        }
        stop_lock.lock();
    }
}

}  // namespace tarvix::gateway
