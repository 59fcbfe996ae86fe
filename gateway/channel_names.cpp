#include "channel_names.h"

namespace tarvix::gateway {

namespace {

struct Family {
    const char* format;               // the name's stem; the number follows
    int32_t TarvixModelInfo::*count;  // how many the model has
};

// In the order the catalog reads them.
// clang-format off
constexpr Family kFamilies[] = {
    {.format = "ch", .count = &TarvixModelInfo::inputs},
    {.format = "ch", .count = &TarvixModelInfo::outputs},
    {.format = "DI", .count = &TarvixModelInfo::digital_inputs},
    {.format = "DO", .count = &TarvixModelInfo::digital_outputs},
    {.format = "counter ", .count = &TarvixModelInfo::counters},
};
// clang-format on

}  // namespace

std::vector<std::string> channel_names(const TarvixModelInfo& model) {
    std::vector<std::string> names;
    for (const Family& family : kFamilies)
        for (int32_t n = 0; n < model.*family.count; ++n) names.push_back(family.format + std::to_string(n));
    return names;
}

}  // namespace tarvix::gateway
