#include "faces/homeassistant/discovery.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include <tarvix/TarvixModr.h>

#include "core/channel_names.h"

namespace tarvix::gateway {

namespace {

using json = nlohmann::ordered_json;

// How Home Assistant shows a channel.
enum class Kind { Measured, Counter, Binary, Switch, Number };

struct KindShape {
    Kind kind;
    const char* component;
    const char* state_class;  // nullptr: none
    bool commands;            // takes commands on the module's set topic
};

// clang-format off
const KindShape kKinds[] = {
    {.kind = Kind::Measured, .component = "sensor", .state_class = "measurement", .commands = false},
    {.kind = Kind::Counter, .component = "sensor", .state_class = "total_increasing", .commands = false},
    {.kind = Kind::Binary, .component = "binary_sensor", .state_class = nullptr, .commands = false},
    {.kind = Kind::Switch, .component = "switch", .state_class = nullptr, .commands = true},
    {.kind = Kind::Number, .component = "number", .state_class = nullptr, .commands = true},
};

// Each family as an entity; an output a program may not drive is shown, not offered.
struct FamilyShape {
    uint32_t family;
    Kind kind;
    Kind read_only;
};

const FamilyShape kFamilies[] = {
    {.family = TARVIX_FAMILY_INPUT, .kind = Kind::Measured, .read_only = Kind::Measured},
    {.family = TARVIX_FAMILY_ANALOG_OUTPUT, .kind = Kind::Number, .read_only = Kind::Measured},
    {.family = TARVIX_FAMILY_DIGITAL_INPUT, .kind = Kind::Binary, .read_only = Kind::Binary},
    {.family = TARVIX_FAMILY_DIGITAL_OUTPUT, .kind = Kind::Switch, .read_only = Kind::Binary},
    {.family = TARVIX_FAMILY_COUNTER, .kind = Kind::Counter, .read_only = Kind::Counter},
};

// Home Assistant's device classes for the units the catalog gives; other units have none.
struct UnitClass {
    const char* unit;
    const char* device_class;
};

const UnitClass kUnitClasses[] = {
    {.unit = "°C", .device_class = "temperature"},
    {.unit = "V", .device_class = "voltage"},
    {.unit = "mV", .device_class = "voltage"},
    {.unit = "mA", .device_class = "current"},
    {.unit = "A", .device_class = "current"},
};
// clang-format on

// What a state's channel shows when its quality is good, and an entity's on and off.
constexpr const char* kOn = "on";
constexpr const char* kOff = "off";
// Home Assistant's word for "no value": the entity becomes unknown, no number is shown.
constexpr const char* kNone = "None";
// A number's step: finer than any output's resolution, and Home Assistant's finest.
constexpr double kNumberStep = 0.001;

const KindShape& kind_shape(Kind kind) {
    for (const auto& shape : kKinds)
        if (shape.kind == kind) return shape;
    return kKinds[0];
}

const FamilyShape* family_shape(uint32_t family) {
    for (const auto& shape : kFamilies)
        if (shape.family == family) return &shape;
    return nullptr;
}

const char* device_class(const std::string& unit) {
    for (const auto& c : kUnitClasses)
        if (unit == c.unit) return c.device_class;
    return nullptr;
}

// The catalog's channel names are what a template quotes: nothing else goes into one.
bool plain_name(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Jinja reading channel `channel` of a state message: `good` where its quality is good, None
// where it is not, and the entity's own state kept where a deadband left the channel out.
std::string state_template(const std::string& channel, const std::string& good) {
    return "{% set c = value_json.channels | selectattr('channel', 'equalto', '" + channel +
           "') | first | default(none) %}"
           "{% if c is none %}{{ this.state if this is defined and this.state not in ['unknown', 'unavailable'] "
           "else '" +
           kNone + "' }}{% elif c.quality == 'good' %}{{ " + good + " }}{% else %}" + kNone + "{% endif %}";
}

// A module's or the gateway's status payload as Home Assistant's availability.
json availability(const std::string& topic) {
    return {{"topic", topic},
            {"value_template", "{{ 'online' if value_json.state == 'online' else 'offline' }}"},
            {"payload_available", "online"},
            {"payload_not_available", "offline"}};
}

// The set request writing `value` to output `index`, as the JSON face takes it.
std::string output_request(int index, bool value) {
    return json{{"output", index}, {"value", value}}.dump();
}

json device(const DiscoveryNames& names, const DiscoveredModule& module) {
    const ModuleLayout& layout = module.layout;
    json device = {{"identifiers", json::array({"tarvix_" + names.node_id + "_" + discovery_id(layout.module)})},
                   {"name", layout.module},
                   {"manufacturer", "Tarvix"},
                   {"model", layout.model}};
    if (!layout.firmware.empty()) device["sw_version"] = layout.firmware;
    if (!module.address.empty()) device["connections"] = json::array({json::array({"ip", module.address})});
    return device;
}

}  // namespace

std::string discovery_id(const std::string& text) {
    std::string id;
    id.reserve(text.size());
    bool changed = false;
    for (char c : text) {
        bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        id += kept ? c : '_';
        changed |= !kept;
    }
    if (!changed) return id;
    // FNV-1a of the original: two texts that differ only where characters were replaced
    // keep ids of their own.
    uint32_t hash = 2166136261u;
    for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
    char suffix[10];
    std::snprintf(suffix, sizeof suffix, "_%08x", hash);
    return id + suffix;
}

std::string birth_topic(const std::string& discovery_prefix) { return discovery_prefix + "/status"; }

std::vector<DiscoveryConfig> discovery_configs(const DiscoveryNames& names, const DiscoveredModule& module,
                                               std::vector<Undiscovered>* skipped) {
    std::vector<DiscoveryConfig> configs;
    const ModuleLayout& layout = module.layout;
    const std::string module_id = discovery_id(layout.module);
    const json shared_device = device(names, module);
    for (const ChannelLayout& channel : layout.channels) {
        if (!module.channels.empty() && !channel_listed(module.channels, layout.model, channel.name)) continue;
        const FamilyShape* family = family_shape(channel.family);
        if (family == nullptr || !plain_name(channel.name)) {
            if (skipped != nullptr) skipped->push_back({channel.name, "a channel of a kind Home Assistant is not shown"});
            continue;
        }
        const KindShape& shape = kind_shape(channel.writable ? family->kind : family->read_only);
        bool span = channel.has_span && std::isfinite(channel.low) && std::isfinite(channel.high) &&
                    channel.low < channel.high;
        if (shape.kind == Kind::Number && !span) {
            if (skipped != nullptr)
                skipped->push_back({channel.name, "no span of its range in force was read: a number needs its bounds"});
            continue;
        }
        const std::string object_id = module_id + "_" + channel.name;
        bool binary = shape.kind == Kind::Binary || shape.kind == Kind::Switch;
        json config = {
            {"name", channel.name},
            {"unique_id", "tarvix_" + names.node_id + "_" + object_id},
            {"state_topic", names.topics.state(layout.module)},
            {"value_template", state_template(channel.name, binary ? "'on' if c.value else 'off'" : "c.value")},
            {"availability", json::array({availability(names.topics.gateway()),
                                          availability(names.topics.status(layout.module))})},
            {"availability_mode", "all"},
            {"device", shared_device},
            {"origin", {{"name", "tarvix-gateway"}}},
        };
        if (!binary) {
            if (!channel.unit.empty()) config["unit_of_measurement"] = channel.unit;
            if (const char* c = device_class(channel.unit)) config["device_class"] = c;
        }
        if (shape.state_class != nullptr) config["state_class"] = shape.state_class;
        if (shape.kind == Kind::Binary) {
            config["payload_on"] = kOn;
            config["payload_off"] = kOff;
        }
        if (shape.commands) {
            config["command_topic"] = names.topics.set(layout.module);
            // A command is never kept by the broker: the gateway would carry it out again at
            // each of its connections.
            config["retain"] = false;
        }
        if (shape.kind == Kind::Switch) {
            config["payload_on"] = output_request(channel.index, true);
            config["payload_off"] = output_request(channel.index, false);
            config["command_template"] = "{{ value }}";
            config["state_on"] = kOn;
            config["state_off"] = kOff;
        }
        if (shape.kind == Kind::Number) {
            config["command_template"] = "{{ {'output': " + std::to_string(channel.index) + ", 'value': value} | tojson }}";
            config["min"] = channel.low;
            config["max"] = channel.high;
            config["step"] = kNumberStep;
            config["mode"] = "box";
        }
        configs.push_back({names.discovery_prefix + "/" + shape.component + "/" + names.node_id + "/" + object_id +
                               "/config",
                           std::move(config)});
    }
    return configs;
}

}  // namespace tarvix::gateway
