// Home Assistant's MQTT discovery configs for a module's channels: one retained config per
// channel, pointing Home Assistant at the JSON face's state, status and set topics, so that
// readings and commands take the JSON face's path with its checks.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/reading.h"
#include "core/topics.h"

namespace tarvix::gateway {

// What every config of one gateway shares.
struct DiscoveryNames {
    std::string discovery_prefix;  // "homeassistant"
    std::string node_id;           // the instance as discovery_id() makes it
    const Topics& topics;          // the JSON face's topics
};

// `text` in the letters Home Assistant takes in ids and topic levels ([a-zA-Z0-9_-]). A text
// that had other characters gets a hash of the original added, so that "a.b" and "a_b" stay
// two ids. Empty stays empty.
std::string discovery_id(const std::string& text);

// Where Home Assistant announces itself ("online" when it starts): <prefix>/status.
std::string birth_topic(const std::string& discovery_prefix);

// One retained config: its topic and payload.
struct DiscoveryConfig {
    std::string topic;  // <prefix>/<component>/<node_id>/<object_id>/config
    nlohmann::ordered_json payload;
};

// The module as its device shows it.
struct DiscoveredModule {
    const ModuleLayout& layout;
    std::string address;                // "a.b.c.d:port", "" when not known
    std::vector<std::string> channels;  // the configuration's channel list, empty: every channel
};

// A channel that gets no config, and why.
struct Undiscovered {
    std::string channel;
    std::string reason;
};

// The configs of each channel of `module`, in the layout's order. Channels left out of the
// configuration's list get none; an analog output without a span in force gets none (a
// number needs its bounds) and is named in `skipped`.
std::vector<DiscoveryConfig> discovery_configs(const DiscoveryNames& names, const DiscoveredModule& module,
                                               std::vector<Undiscovered>* skipped = nullptr);

}  // namespace tarvix::gateway
