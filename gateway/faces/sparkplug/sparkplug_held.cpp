#include "faces/sparkplug/sparkplug_held.h"

#include <algorithm>

namespace tarvix::gateway {

void MemoryHeld::keep(const Reading& reading, Store::Id) {
    std::lock_guard lock(mutex_);
    if (readings_.size() >= capacity_) {
        readings_.pop_front();
        ++dropped_;
    }
    readings_.push_back({++count_, reading});
}

std::vector<HeldReadings::Item> MemoryHeld::next(size_t limit) {
    std::lock_guard lock(mutex_);
    size_t n = std::min(limit, readings_.size());
    return {readings_.begin(), readings_.begin() + static_cast<long>(n)};
}

void MemoryHeld::sent(const std::vector<Store::Id>& ids) {
    if (ids.empty()) return;
    std::lock_guard lock(mutex_);
    // Those dropped for room meanwhile are gone already.
    while (!readings_.empty() && readings_.front().id <= ids.back()) readings_.pop_front();
}

uint64_t MemoryHeld::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

// Whatever an earlier run left pending was held then: it goes out as history.
StoreHeld::StoreHeld(Store& store, int outlet) : store_(store), outlet_(outlet), boundary_(store.last_id()) {}

void StoreHeld::keep(const Reading&, Store::Id id) {
    // The store has it already, pending for this outlet.
    std::lock_guard lock(mutex_);
    boundary_ = std::max(boundary_, id);
}

bool StoreHeld::behind(Store::Id id) {
    std::lock_guard lock(mutex_);
    return id <= boundary_;
}

void StoreHeld::published(Store::Id id) { store_.delivered(outlet_, {id}); }

void StoreHeld::rewind() {
    std::lock_guard lock(mutex_);
    cursor_ = 0;
    ++generation_;
}

std::vector<HeldReadings::Item> StoreHeld::next(size_t limit) {
    Store::Id cursor, boundary;
    uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        cursor = cursor_;
        boundary = boundary_;
        generation = generation_;
    }
    if (cursor >= boundary || limit == 0) return {};
    std::vector<Store::Item> items = store_.pending_after(outlet_, cursor, limit);
    std::vector<Item> out;
    for (auto& item : items) {
        if (item.id > boundary) break;  // live readings, or held after this read began
        out.push_back({item.id, std::move(item.reading)});
    }
    std::lock_guard lock(mutex_);
    if (generation != generation_) return {};  // the host left and came back meanwhile
    read_generation_ = generation;
    read_last_ = out.empty() ? cursor : out.back().id;
    read_end_ = out.size() < limit ? boundary : -1;
    // Nothing more is held: no reads until the host leaves again.
    if (out.empty()) cursor_ = boundary;
    return out;
}

void StoreHeld::sent(const std::vector<Store::Id>& ids) {
    if (ids.empty()) return;
    store_.delivered(outlet_, ids);
    std::lock_guard lock(mutex_);
    if (read_generation_ != generation_) return;  // a rewind starts over in any case
    cursor_ = std::max(cursor_, ids.back());
    if (ids.back() == read_last_ && read_end_ >= 0) cursor_ = std::max(cursor_, read_end_);
}

uint64_t StoreHeld::dropped() const { return static_cast<uint64_t>(store_.dropped()); }

}  // namespace tarvix::gateway
