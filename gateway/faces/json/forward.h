// Store and forward: every reading goes into the store before it is published; live
// readings go out on `<prefix>/<module>/state` with QoS 1 and leave the store's pending
// set when the broker acknowledges them; whatever was not acknowledged in time goes out on
// `<prefix>/<module>/backlog` once the broker is back, oldest first, at a bounded rate.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "link/broker.h"
#include "store/store.h"

namespace tarvix::gateway {

class Forwarder {
public:
    // Registers the "json" outlet; the replay thread starts at once. The broker's
    // acknowledgement handler hands its message ids to acknowledged().
    Forwarder(Store& store, Broker& broker, const Config& config);
    ~Forwarder();
    // Ends the replay thread; acknowledgements are still taken until the broker is gone.
    void stop();

    // Publishes a reading the store holds as `id`.
    void take_stored(const Reading& reading, Store::Id id);
    // True when `mid` was a reading this forwarder published: delivered when the broker
    // `accepted` it, else pending again for the replay.
    bool acknowledged(int mid, bool accepted);

private:
    struct Sent {
        Store::Id id;
        std::chrono::steady_clock::time_point when;
        bool backlog;
    };
    void replay();
    // Sends up to `budget` pending readings on backlog; how many went.
    size_t replay_some(size_t budget);
    // Sent readings not acknowledged within the bound become pending again for the replay.
    void expire(std::chrono::steady_clock::time_point now);

    Store& store_;
    Broker& broker_;
    int outlet_;
    double rate_;
    std::chrono::steady_clock::duration ack_bound_;

    std::mutex mutex_;               // held across a publish so that its acknowledgement finds it
    std::map<int, Sent> sent_;       // by message id
    std::set<Store::Id> in_flight_;  // ids of sent_
    size_t backlog_in_flight_ = 0;
    uint64_t backlog_acknowledged_ = 0;

    std::mutex stop_mutex_;
    std::condition_variable stop_wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tarvix::gateway
