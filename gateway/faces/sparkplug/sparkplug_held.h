// Readings kept while the primary host application is away, oldest first, to go out as
// historical data when it returns: in the store (an outlet of its own, kept across restarts)
// or, without a store, in a bounded memory queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "core/reading.h"
#include "store/store.h"

namespace tarvix::gateway {

class HeldReadings {
public:
    struct Item {
        Store::Id id;  // the store's, or the memory queue's own count
        Reading reading;
    };
    virtual ~HeldReadings() = default;
    // The host is away: the reading (the store's `id`, or 0) waits for its return.
    virtual void keep(const Reading& reading, Store::Id id) = 0;
    // True when the reading is older than readings held since the host's return: it goes out
    // with them, as history, rather than live.
    virtual bool behind(Store::Id id) = 0;
    // The reading went out live: it is not to be sent again.
    virtual void published(Store::Id id) = 0;
    // The host is back: what is held now goes out next, oldest first.
    virtual void rewind() = 0;
    // Up to `limit` of the oldest still to send; may read the disk, so not under the face's lock.
    virtual std::vector<Item> next(size_t limit) = 0;
    // The first of the last next()'s items went out (or cannot go out: their device is gone),
    // these ids in order: not to be sent again. The rest come again.
    virtual void sent(const std::vector<Store::Id>& ids) = 0;
    // Readings given up because the holder was full.
    virtual uint64_t dropped() const = 0;
};

// At most `capacity` readings in memory; when full the oldest give way to the newest. Lost
// with the process.
class MemoryHeld : public HeldReadings {
public:
    explicit MemoryHeld(size_t capacity) : capacity_(capacity) {}

    void keep(const Reading& reading, Store::Id) override;
    bool behind(Store::Id) override { return false; }
    void published(Store::Id) override {}
    void rewind() override {}
    std::vector<Item> next(size_t limit) override;
    void sent(const std::vector<Store::Id>& ids) override;
    uint64_t dropped() const override;

private:
    size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<Item> readings_;
    Store::Id count_ = 0;
    uint64_t dropped_ = 0;
};

// The readings pending for the store outlet `outlet`: the host's absence, and whatever an
// earlier run of the gateway held and had not sent. A reading leaves the pending set once
// it went out, live or as history.
class StoreHeld : public HeldReadings {
public:
    StoreHeld(Store& store, int outlet);

    void keep(const Reading& reading, Store::Id id) override;
    bool behind(Store::Id id) override;
    void published(Store::Id id) override;
    void rewind() override;
    std::vector<Item> next(size_t limit) override;
    void sent(const std::vector<Store::Id>& ids) override;
    uint64_t dropped() const override;

private:
    Store& store_;
    int outlet_;
    std::mutex mutex_;
    // Readings up to this id were held (or are an earlier run's); later ones went out live.
    Store::Id boundary_;
    Store::Id cursor_ = 0;     // the replay's place in the pending set: all before it went out
    uint64_t generation_ = 0;  // one up at each rewind: a read begun before it is stale
    // The last next(): its rewind, whether it reached the end of what is held, and that end.
    uint64_t read_generation_ = 0;
    Store::Id read_last_ = 0;
    Store::Id read_end_ = -1;  // the boundary when the read reached it, else -1
};

}  // namespace tarvix::gateway
