/*
 * Searches a module's range table from the front; the first matching entry wins.
 */
#include "range_names.h"

namespace tarvix::frame {

const RangeName* find_range(std::span<const RangeName> table, uint32_t code) {
    if (code > 0xFF) return nullptr;
    for (const RangeName& r : table)
        if (r.code == code) return &r;
    return nullptr;
}

}  // namespace tarvix::frame
