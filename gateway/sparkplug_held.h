// Readings kept while the primary host application is away, oldest first, to go out as
// historical data when it returns. Behind this interface so that a persistent store can
// take the place of the bounded memory queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "reading.h"

namespace tarvix::gateway {

class HeldReadings {
public:
    virtual ~HeldReadings() = default;
    virtual void keep(const Reading& reading) = 0;
    // Up to `limit` of the oldest, removed from what is held.
    virtual std::vector<Reading> take(size_t limit) = 0;
    virtual size_t size() const = 0;
    // Readings given up because the holder was full.
    virtual uint64_t dropped() const = 0;
};

// At most `capacity` readings in memory; when full the oldest give way to the newest.
class MemoryHeld : public HeldReadings {
public:
    explicit MemoryHeld(size_t capacity) : capacity_(capacity) {}

    void keep(const Reading& reading) override {
        if (readings_.size() >= capacity_) {
            readings_.pop_front();
            ++dropped_;
        }
        readings_.push_back(reading);
    }
    std::vector<Reading> take(size_t limit) override {
        std::vector<Reading> out;
        while (!readings_.empty() && out.size() < limit) {
            out.push_back(std::move(readings_.front()));
            readings_.pop_front();
        }
        return out;
    }
    size_t size() const override { return readings_.size(); }
    uint64_t dropped() const override { return dropped_; }

private:
    size_t capacity_;
    std::deque<Reading> readings_;
    uint64_t dropped_ = 0;
};

}  // namespace tarvix::gateway
