// The status page's trends and backlog from the gateway's store of readings, when it keeps
// one: any store with history(module, since, limit) and stats() plugs in here.
#pragma once

#include <cstdint>

#include "history_source.h"
#include "page_api.h"

namespace tarvix::gateway {

template <class Store>
class StoreHistory : public HistorySource {
public:
    explicit StoreHistory(Store& store) : store_(store) {}
    std::vector<Reading> history(const std::string& module, std::chrono::system_clock::time_point since,
                                 size_t limit) override {
        return store_.history(module, since, limit);
    }
    std::string reach() const override { return "store"; }

private:
    Store& store_;
};

// The store's figures as the page shows them.
template <class Stats>
StoreFacts store_facts(const Stats& stats) {
    return {.pending = static_cast<uint64_t>(stats.pending),
            .bytes = static_cast<uint64_t>(stats.bytes),
            .dropped = static_cast<uint64_t>(stats.dropped),
            .oldest_pending_age_s = static_cast<double>(stats.oldest_pending_age_s),
            .replay_rate = static_cast<double>(stats.replay_rate)};
}

}  // namespace tarvix::gateway
