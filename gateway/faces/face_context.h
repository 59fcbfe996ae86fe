// What the gateway hands a face when it makes one: the configuration, the metrics, the way to
// the plant's modules for commands, and the MQTT link of the JSON topics when there is one.
// Each face's folder offers one maker taking this; main() keeps their table.
#pragma once

#include <functional>
#include <string>

#include "config/config.h"
#include "core/command.h"
#include "core/metrics.h"

namespace tarvix::gateway {

class Broker;

struct FaceContext {
    const Config& config;
    Metrics& metrics;
    Submit submit;         // commands to the modules served here
    Broker* link;          // the JSON topics' MQTT link; nullptr when the payload is "sparkplug"
    // Whether a module name is this instance's to serve (its shard), served now or not.
    std::function<bool(const std::string& module)> owns;
};

}  // namespace tarvix::gateway
