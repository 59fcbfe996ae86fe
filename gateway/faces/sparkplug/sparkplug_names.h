// How a module's channels appear as Sparkplug metrics: a stable name, a datatype, an
// alias within the module, and whether a command may write it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "faces/sparkplug/sparkplug_payload.h"

namespace tarvix::gateway::sparkplug {

struct ChannelMetric {
    std::string name;  // "ch0", "ao1", "di3", "do5", "counter2"
    DataType type;
    uint32_t code;    // the alias within the module: unique per channel name
    int output = -1;  // >= 0: the output index a command writes
};

// Aliases within a module above this are the module's own metrics (model, address).
constexpr uint32_t kChannelCodes = 1000;
constexpr uint32_t kModelCode = 1000;
constexpr uint32_t kAddressCode = 1001;
// Each module's aliases are its slot times this plus the code: unique over the edge node.
constexpr uint64_t kAliasesPerModule = 1024;

// The metric of channel `channel` on a module of model `model`: named as the catalog names
// the channel ("ch0", "ao1", "di3", "counter2"); nullopt for a name the model lacks.
std::optional<ChannelMetric> channel_metric(const std::string& model, const std::string& channel);

// The metric a command names, as channel_metric gives it; a former spelling ("DO3", an
// analog output's "ch1") is taken and logged once.
std::optional<ChannelMetric> metric_by_name(const std::string& model, const std::string& name);

}  // namespace tarvix::gateway::sparkplug
