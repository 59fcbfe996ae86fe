/*
 * Turns a channel of a module model into its Sparkplug metric: the catalog lookup gives name,
 * index, family and writability, and the family's row in a fixed table gives the datatype and the
 * first code, to which the index is added. Names from commands take the same path, so both
 * directions agree on type and code.
 */
#include "faces/sparkplug/sparkplug_names.h"

#include "core/channel_names.h"

namespace tarvix::gateway::sparkplug {

namespace {

// A family's metric datatype and its aliases: the codes are on the wire, so a family keeps
// its block of codes for good.
struct FamilyMetric {
    uint32_t family;  // TARVIX_FAMILY_*
    DataType type;
    uint32_t first_code;
};

// Five blocks of 128 end at code 639, below kModelCode at 1000; index 2 of the counter family gets
// 4 * 128 + 2 = 514.
constexpr uint32_t kPerFamily = 128;

// clang-format off
constexpr FamilyMetric kFamilies[] = {
    {.family = TARVIX_FAMILY_INPUT, .type = DataType::Double, .first_code = 0},
    {.family = TARVIX_FAMILY_ANALOG_OUTPUT, .type = DataType::Double, .first_code = kPerFamily},
    {.family = TARVIX_FAMILY_DIGITAL_INPUT, .type = DataType::Boolean, .first_code = 2 * kPerFamily},
    {.family = TARVIX_FAMILY_DIGITAL_OUTPUT, .type = DataType::Boolean, .first_code = 3 * kPerFamily},
    {.family = TARVIX_FAMILY_COUNTER, .type = DataType::UInt32, .first_code = 4 * kPerFamily},
};
// clang-format on

}  // namespace

std::optional<ChannelMetric> channel_metric(const std::string& model, const std::string& channel) {
    auto info = find_channel(model, channel);
    // An index of 128 would take the next family's first code, so it yields no metric.
    if (!info || info->index < 0 || static_cast<uint32_t>(info->index) >= kPerFamily) return std::nullopt;
    for (const FamilyMetric& f : kFamilies)
        if (f.family == info->family)
            return ChannelMetric{.name = info->name,
                                 .type = f.type,
                                 .code = f.first_code + static_cast<uint32_t>(info->index),
                                 .output = info->writable != 0 ? info->index : -1};
    return std::nullopt;
}

std::optional<ChannelMetric> metric_by_name(const std::string& model, const std::string& name) {
    return channel_metric(model, name);
}

}  // namespace tarvix::gateway::sparkplug
