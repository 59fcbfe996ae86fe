// The status page's trends and backlog from the gateway's store of readings once it runs
// (a standby opens it at its take-over), else from the live view's own short memory.
#pragma once

#include <atomic>
#include <cstdint>

#include "store/history_source.h"
#include "page/page_api.h"
#include "store/store.h"

namespace tarvix::gateway {

class StoreHistory : public HistorySource {
public:
    StoreHistory(HistorySource& fallback, const std::atomic<Store*>& store) : fallback_(fallback), store_(store) {}
    std::vector<Reading> history(const std::string& module, std::chrono::system_clock::time_point since,
                                 std::chrono::system_clock::time_point until, size_t limit) override {
        Store* store = store_.load();
        return store != nullptr ? store->history(module, since, limit, until)
                                : fallback_.history(module, since, until, limit);
    }
    std::string reach() const override { return store_.load() != nullptr ? "store" : fallback_.reach(); }

private:
    HistorySource& fallback_;
    const std::atomic<Store*>& store_;
};

// The store's figures as the page shows them.
inline StoreFacts store_facts(const Store::Stats& stats) {
    return {.pending = static_cast<uint64_t>(stats.pending),
            .bytes = static_cast<uint64_t>(stats.bytes),
            .dropped = static_cast<uint64_t>(stats.dropped),
            .oldest_pending_age_s = static_cast<double>(stats.oldest_pending_age_s),
            .replay_rate = static_cast<double>(stats.replay_rate)};
}

}  // namespace tarvix::gateway
