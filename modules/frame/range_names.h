// The range codes a module offers, with the name and unit an operator reads.
#pragma once

#include <cstdint>
#include <span>

namespace tarvix::frame {

struct RangeName {
    uint8_t code;
    const char* name;
    const char* unit;  // of a reading or output in this range
    // Where a value in this range lies, in its unit: outputs and alarm limits are checked
    // against it. Both 0 in the tables of models whose values the kit checks against no range.
    double low = 0;
    double high = 0;
};

// The entry of `code`, or null for a code the module does not offer (anything above 255 too).
const RangeName* find_range(std::span<const RangeName> table, uint32_t code);

inline const char* range_name(std::span<const RangeName> table, uint32_t code) {
    const RangeName* r = find_range(table, code);
    return r != nullptr ? r->name : nullptr;
}

inline const char* range_unit(std::span<const RangeName> table, uint32_t code) {
    const RangeName* r = find_range(table, code);
    return r != nullptr ? r->unit : nullptr;
}

}  // namespace tarvix::frame
