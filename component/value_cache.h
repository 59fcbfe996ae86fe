// Values the libraries keep beside a link (a range read once, say): 256 keys of
// 16-bit values; a key reads ORVAM_CACHE_EMPTY until a value is stored. Cleared
// whenever a link ends and when a new one begins, since the module may have
// restarted with other settings, or another module may answer at the address.
// Each value remembers when it was stored, so that a setting another client may
// change can be read again once its copy is old.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "tarvix/OrvamApisR.h"

namespace tarvix::component {

class ValueCache {
public:
    static constexpr uint32_t kKeys = 256;

    ValueCache() { clear(); }

    // `key` is taken modulo kKeys; callers check it first.
    uint32_t get(uint32_t key) const { return cells_[key % kKeys].load(); }
    // The value, or ORVAM_CACHE_EMPTY when it was stored more than `max_age_ms` ago.
    uint32_t get_within(uint32_t key, uint32_t max_age_ms) const {
        uint32_t value = cells_[key % kKeys].load();
        if (value == ORVAM_CACHE_EMPTY) return value;
        int64_t age = now_ms() - stamps_[key % kKeys].load();
        return age >= 0 && age <= static_cast<int64_t>(max_age_ms) ? value : ORVAM_CACHE_EMPTY;
    }
    void set(uint32_t key, uint32_t value) {
        // The stamp first: a reader that sees the new value sees a stamp at least as new.
        stamps_[key % kKeys].store(now_ms());
        cells_[key % kKeys].store(value & 0xFFFF);
    }
    void clear() {
        for (auto& cell : cells_) cell.store(ORVAM_CACHE_EMPTY);
    }

private:
    static int64_t now_ms() {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }

    std::array<std::atomic<uint32_t>, kKeys> cells_;
    std::array<std::atomic<int64_t>, kKeys> stamps_{};
};

}  // namespace tarvix::component
