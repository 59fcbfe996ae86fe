// Values the libraries keep beside a link (a range read once, say): 256 keys of
// 16-bit values; a key reads ORVAM_CACHE_EMPTY until a value is stored. Cleared
// whenever a link ends and when a new one begins, since the module may have
// restarted with other settings, or another module may answer at the address.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "tarvix/OrvamApisR.h"

namespace tarvix::component {

class ValueCache {
public:
    static constexpr uint32_t kKeys = 256;

    ValueCache() { clear(); }

    // `key` is taken modulo kKeys; callers check it first.
    uint32_t get(uint32_t key) const { return cells_[key % kKeys].load(); }
    void set(uint32_t key, uint32_t value) { cells_[key % kKeys].store(value & 0xFFFF); }
    void clear() {
        for (auto& cell : cells_) cell.store(ORVAM_CACHE_EMPTY);
    }

private:
    std::array<std::atomic<uint32_t>, kKeys> cells_;
};

}  // namespace tarvix::component
