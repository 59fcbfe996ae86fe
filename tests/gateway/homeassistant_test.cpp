// Home Assistant discovery: the configs a module's layout makes, and what the face publishes
// and clears as layouts, reloads and Home Assistant's announcements come. No broker: the face
// publishes into a recorder.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "faces/homeassistant/discovery.h"
#include "faces/homeassistant/homeassistant_face.h"
#include "faces/json/json_command.h"

using namespace tarvix::gateway;
using json = nlohmann::json;

namespace {

// Defined before kNames, which is built from it: objects of one source file are initialised in the
// order they stand.
const Topics kTopics("plant", "gw1");

// A channel as a layout lists it; `low` < `high` gives it a span.
ChannelLayout channel(const char* name, uint32_t family, int index, bool writable = false, const char* unit = "",
                      double low = 0, double high = 0) {
    // The comparison is strict, so the default bounds 0 and 0 give no span, while 0 and 10 give
    // one.
    return {.name = name, .family = family, .index = index, .writable = writable, .unit = unit,
            .has_span = low < high, .low = low, .high = high};
}

// An empty channel list stands for all of the module's channels, as the tests of the list below
// show.
ModuleConfig module_config(const std::string& name, const std::string& address,
                           std::vector<std::string> channels = {}) {
    ModuleConfig config;
    config.name = name;
    config.address = address;
    config.channels = std::move(channels);
    return config;
}
// The discovery prefix "ha" differs from the topics' prefix "plant", so a topic built under the
// wrong one fails the comparisons.
const DiscoveryNames kNames{.discovery_prefix = "ha", .node_id = "gw1", .topics = kTopics};

// Channels as the register tables give them: a thermocouple input in °C, the voltage and
// current module's ranges in V, mV and mA, the digital module's points and counters, the
// analog output module's 0 to 10 V and 0 to 20 mA outputs.
struct ChannelCase {
    // For the optional fields nullopt is an expectation too: the key must be missing from the
    // payload, not present and empty. The component becomes the second level of the discovery
    // topic.
    ChannelLayout channel;
    const char* component;
    std::optional<std::string> device_class;
    std::optional<std::string> state_class;
    bool commands;
};

// clang-format off
const ChannelCase kChannelCases[] = {
    {.channel = channel("ch0", TARVIX_FAMILY_INPUT, 0, false, "°C", -270, 400),
     .component = "sensor", .device_class = "temperature", .state_class = "measurement", .commands = false},
    {.channel = channel("ch3", TARVIX_FAMILY_INPUT, 3, false, "V", -10, 10),
     .component = "sensor", .device_class = "voltage", .state_class = "measurement", .commands = false},
    {.channel = channel("ch4", TARVIX_FAMILY_INPUT, 4, false, "mV", -150, 150),
     .component = "sensor", .device_class = "voltage", .state_class = "measurement", .commands = false},
    {.channel = channel("ch5", TARVIX_FAMILY_INPUT, 5, false, "mA", -20, 20),
     .component = "sensor", .device_class = "current", .state_class = "measurement", .commands = false},
    {.channel = channel("ch6", TARVIX_FAMILY_INPUT, 6, false, "Ohm"),
     .component = "sensor", .device_class = std::nullopt, .state_class = "measurement", .commands = false},
    {.channel = channel("di2", TARVIX_FAMILY_DIGITAL_INPUT, 2),
     .component = "binary_sensor", .device_class = std::nullopt, .state_class = std::nullopt, .commands = false},
    {.channel = channel("do5", TARVIX_FAMILY_DIGITAL_OUTPUT, 5, true),
     .component = "switch", .device_class = std::nullopt, .state_class = std::nullopt, .commands = true},
    {.channel = channel("do6", TARVIX_FAMILY_DIGITAL_OUTPUT, 6, false),
     .component = "binary_sensor", .device_class = std::nullopt, .state_class = std::nullopt, .commands = false},
    {.channel = channel("counter1", TARVIX_FAMILY_COUNTER, 1, false, "counts"),
     .component = "sensor", .device_class = std::nullopt, .state_class = "total_increasing", .commands = false},
    {.channel = channel("ao1", TARVIX_FAMILY_ANALOG_OUTPUT, 1, true, "V", 0, 10),
     .component = "number", .device_class = "voltage", .state_class = std::nullopt, .commands = true},
    {.channel = channel("ao2", TARVIX_FAMILY_ANALOG_OUTPUT, 2, true, "mA", 0, 20),
     .component = "number", .device_class = "current", .state_class = std::nullopt, .commands = true},
};
// clang-format on

ModuleLayout layout_of(std::vector<ChannelLayout> channels, std::string module = "boiler") {
    return {.module = std::move(module), .model = "7386", .firmware = "B1.05", .channels = std::move(channels)};
}

// The one config a one-channel layout makes.
DiscoveryConfig only_config(const ChannelLayout& channel, const std::string& address = "10.0.0.5:502") {
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one. The run therefore goes on after a wrong count, and the check for empty keeps
    // front() from being called on an empty vector.
    ModuleLayout layout = layout_of({channel});
    auto configs = discovery_configs(kNames, {layout, address, {}});
    EXPECT_EQ(configs.size(), 1u) << channel.name;
    return configs.empty() ? DiscoveryConfig{} : configs.front();
}

// Looks before it reads: operator[] on a const JSON object must not be given a key that is
// missing. A value that is there but not a string makes get throw, which fails the test.
std::optional<std::string> text_or_none(const nlohmann::ordered_json& config, const char* key) {
    if (!config.contains(key)) return std::nullopt;
    return config[key].get<std::string>();
}

}  // namespace

// For ch0 the topic is "ha/sensor/gw1/boiler_ch0/config" and the id "tarvix_gw1_boiler_ch0". The
// pair do5 and do6 shows that writable decides between a switch with a command topic and a
// binary_sensor without one.
TEST(HomeAssistantDiscovery, EachFamilyGetsItsComponentTopicsAndClasses) {
    for (const auto& c : kChannelCases) {
        SCOPED_TRACE(c.channel.name);
        DiscoveryConfig config = only_config(c.channel);
        const auto& p = config.payload;
        EXPECT_EQ(config.topic, std::string("ha/") + c.component + "/gw1/boiler_" + c.channel.name + "/config");
        EXPECT_EQ(p["name"], c.channel.name);
        EXPECT_EQ(p["unique_id"], "tarvix_gw1_boiler_" + c.channel.name);
        EXPECT_EQ(p["state_topic"], "plant/boiler/state");
        // A module's channels share one state topic, so it is the template that has to pick this
        // channel's value, by its quoted name.
        EXPECT_NE(p["value_template"].get<std::string>().find("'" + c.channel.name + "'"), std::string::npos);
        EXPECT_EQ(text_or_none(p, "device_class"), c.device_class);
        EXPECT_EQ(text_or_none(p, "state_class"), c.state_class);
        EXPECT_EQ(p.contains("command_topic"), c.commands);
        if (c.commands) {
            EXPECT_EQ(p["command_topic"], "plant/boiler/set");
            // A retained command would be kept by the broker and delivered again when the gateway
            // next subscribes, setting the output anew without anyone asking for it.
            EXPECT_EQ(p["retain"], false);
        }
        bool binary = std::string(c.component) == "binary_sensor" || std::string(c.component) == "switch";
        if (binary) {
            EXPECT_FALSE(p.contains("unit_of_measurement"));
        } else if (!c.channel.unit.empty()) {
            EXPECT_EQ(p["unit_of_measurement"], c.channel.unit);
        }
    }
}

TEST(HomeAssistantDiscovery, AvailabilityNeedsTheGatewayAndTheModuleOnline) {
    for (const auto& c : kChannelCases) {
        SCOPED_TRACE(c.channel.name);
        const auto p = only_config(c.channel).payload;
        // With "all", Home Assistant shows the entity as available only while both topics say
        // online. A gateway that is up does not hide a module that is down, nor the other way
        // round.
        EXPECT_EQ(p["availability_mode"], "all");
        ASSERT_EQ(p["availability"].size(), 2u);
        EXPECT_EQ(p["availability"][0]["topic"], "plant/_gateway/gw1");
        EXPECT_EQ(p["availability"][1]["topic"], "plant/boiler/status");
        for (const auto& a : p["availability"]) {
            EXPECT_EQ(a["payload_available"], "online");
            EXPECT_EQ(a["payload_not_available"], "offline");
            // The template takes the state out of the JSON message first; the two payload words
            // above are compared with its result, not with the whole message.
            EXPECT_NE(a["value_template"].get<std::string>().find("value_json.state"), std::string::npos);
        }
    }
}

TEST(HomeAssistantDiscovery, OneDeviceGroupsAModulesEntities) {
    std::vector<ChannelLayout> channels;
    for (const auto& c : kChannelCases) channels.push_back(c.channel);
    ModuleLayout layout = layout_of(channels);
    auto configs = discovery_configs(kNames, {layout, "10.0.0.5:502", {}});
    ASSERT_EQ(configs.size(), std::size(kChannelCases));
    std::map<std::string, int> unique_ids;
    for (const auto& config : configs) {
        const auto& device = config.payload["device"];
        // Home Assistant joins entities into one device by the identifiers in their configs, so
        // the device block has to come out the same for each channel.
        EXPECT_EQ(device, configs.front().payload["device"]);
        ++unique_ids[config.payload["unique_id"].get<std::string>()];
    }
    // Equal sizes mean no id occurred twice, as a repeated one would have raised a count instead
    // of adding an entry.
    EXPECT_EQ(unique_ids.size(), configs.size());
    const auto& device = configs.front().payload["device"];
    EXPECT_EQ(device["identifiers"], json::array({"tarvix_gw1_boiler"}));
    EXPECT_EQ(device["name"], "boiler");
    EXPECT_EQ(device["model"], "7386");
    EXPECT_EQ(device["sw_version"], "B1.05");
    // A list of pairs of type and value, hence the array within an array.
    EXPECT_EQ(device["connections"], json::array({json::array({"ip", "10.0.0.5:502"})}));
    // Firmware and address that could not be read are left out, not sent empty.
    layout.firmware.clear();
    // auto makes bare a copy of the device object, so it outlives the temporary vector it was
    // taken from.
    auto bare = discovery_configs(kNames, {layout, "", {}}).front().payload["device"];
    EXPECT_FALSE(bare.contains("sw_version"));
    EXPECT_FALSE(bare.contains("connections"));
}

// What Home Assistant sends on the command topic must be what the JSON face takes for that
// output: the switch's payloads as they are, the number's template once rendered.
TEST(HomeAssistantDiscovery, SwitchPayloadsAreSetRequestsForTheirOutput) {
    ChannelLayout output = channel("do5", TARVIX_FAMILY_DIGITAL_OUTPUT, 5, true);
    const auto p = only_config(output).payload;
    struct Case {
        const char* key;
        bool value;
    };
    for (const Case& c : {Case{"payload_on", true}, Case{"payload_off", false}}) {
        SCOPED_TRACE(c.key);
        // The payload goes through the JSON face's own parser instead of being compared as text,
        // so a change on either side that breaks the agreement fails here.
        JsonCommand parsed = parse_json_command(p[c.key].get<std::string>());
        ASSERT_EQ(parsed.error, "");
        EXPECT_EQ(parsed.command.kind, CommandKind::Output);
        EXPECT_EQ(parsed.command.channel.type, CommandValue::Type::Number);
        // The request names the output by its index, 5, and not by the channel name "do5".
        EXPECT_EQ(parsed.command.channel.number, 5);
        EXPECT_EQ(parsed.command.value.type, CommandValue::Type::Bool);
        EXPECT_EQ(parsed.command.value.flag, c.value);
    }
    // The switch's payloads are whole requests already, so the template passes them on unchanged.
    EXPECT_EQ(p["command_template"], "{{ value }}");
    // payload_on and payload_off are JSON requests here, which the state never reads as. state_on
    // and state_off tell Home Assistant what to compare the state with instead.
    EXPECT_EQ(p["state_on"], "on");
    EXPECT_EQ(p["state_off"], "off");
}

// The span starts at 4 and not at 0, so a minimum fixed at zero would be noticed.
TEST(HomeAssistantDiscovery, NumberBoundsAreTheSpanInForce) {
    ChannelLayout output = channel("ao2", TARVIX_FAMILY_ANALOG_OUTPUT, 2, true, "mA", 4, 20);
    const auto p = only_config(output).payload;
    EXPECT_EQ(p["min"], 4.0);
    EXPECT_EQ(p["max"], 20.0);
    // The step must be given and be fine: Home Assistant's default of 1 would allow whole
    // milliamps only.
    EXPECT_GT(p["step"].get<double>(), 0.0);
    EXPECT_LE(p["step"].get<double>(), 0.001);
    // The 2 is the channel's index, filled in when the config is made; value stays for Home
    // Assistant to render. Setting 12.5 sends an object with output 2 and value 12.5.
    EXPECT_EQ(p["command_template"], "{{ {'output': 2, 'value': value} | tojson }}");
}

TEST(HomeAssistantDiscovery, AnOutputWithoutSpanGetsNoNumberAndSaysWhy) {
    // A span said to be there but not a pair of bounds is none either.
    ChannelLayout not_a_span = channel("ao2", TARVIX_FAMILY_ANALOG_OUTPUT, 2, true, "V", 0, 10);
    // Set after channel() has run, so has_span stays true beside a bound that is not a number.
    // Passed in as an argument, NaN would have made the comparison false and the case the same as
    // ao0.
    not_a_span.high = std::nan("");
    ModuleLayout layout = layout_of({channel("ao0", TARVIX_FAMILY_ANALOG_OUTPUT, 0, true, "V"),
                                     channel("ao1", TARVIX_FAMILY_ANALOG_OUTPUT, 1, true, "V", 0, 10), not_a_span});
    std::vector<Undiscovered> skipped;
    // The optional last argument collects the channels that got no config, each with its reason.
    // They come in the layout's order, so ao0 is expected before ao2.
    auto configs = discovery_configs(kNames, {layout, "", {}}, &skipped);
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].payload["name"], "ao1");
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(skipped[0].channel, "ao0");
    EXPECT_EQ(skipped[1].channel, "ao2");
    EXPECT_NE(skipped[0].reason.find("span"), std::string::npos);
}

TEST(HomeAssistantDiscovery, OnlyTheConfiguredChannelsInAnySpelling) {
    ModuleLayout layout = layout_of({channel("di0", TARVIX_FAMILY_DIGITAL_INPUT, 0),
                                     channel("di1", TARVIX_FAMILY_DIGITAL_INPUT, 1),
                                     channel("counter0", TARVIX_FAMILY_COUNTER, 0, false, "counts")});
    struct Case {
        std::vector<std::string> listed;
        std::vector<std::string> names;
    };
    // An empty list means every channel. In the last case "DI1" finds di1 and "counter 0" finds
    // counter0, so neither capitals nor the blank count.
    const Case cases[] = {
        {.listed = {}, .names = {"di0", "di1", "counter0"}},
        {.listed = {"di1"}, .names = {"di1"}},
        {.listed = {"DI1", "counter 0"}, .names = {"di1", "counter0"}},  // former spellings
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        for (const auto& config : discovery_configs(kNames, {layout, "", c.listed}))
            names.push_back(config.payload["name"].get<std::string>());
        // The comparison includes the order, which is the layout's, and the names are the layout's
        // spelling even where the list was written otherwise.
        EXPECT_EQ(names, c.names) << ::testing::PrintToString(c.listed);
    }
}

TEST(HomeAssistantDiscovery, IdsKeepHomeAssistantsLettersAndStayApart) {
    struct Case {
        const char* text;
        const char* id;  // nullptr: changed, with a hash added
    };
    const Case cases[] = {
        {.text = "boiler", .id = "boiler"},
        {.text = "Line_3-a", .id = "Line_3-a"},
        {.text = "", .id = ""},
    };
    // Text made up of allowed characters must come back unchanged, which keeps the usual module
    // names readable in topics and ids.
    for (const auto& c : cases) EXPECT_EQ(discovery_id(c.text), c.id) << c.text;
    for (const char* text : {"a.b", "a b", "hall 2", "kessel-ü", "a\"b"}) {
        SCOPED_TRACE(text);
        std::string id = discovery_id(text);
        EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"),
                  std::string::npos);
    }
    // Merely replacing the dot by an underscore would make "a.b" and "a_b" the same id, and two
    // modules would then overwrite each other's configs.
    EXPECT_NE(discovery_id("a.b"), discovery_id("a_b"));
    EXPECT_NE(discovery_id("a.b"), discovery_id("a b"));
    // The id has to be the same on each call, since a config is updated or cleared by publishing
    // to the same topic again.
    EXPECT_EQ(discovery_id("a.b"), discovery_id("a.b"));
    // A module's name with other characters still gives one topic level per id.
    ModuleLayout layout = layout_of({channel("di0", TARVIX_FAMILY_DIGITAL_INPUT, 0)}, "hall 2.boiler");
    auto configs = discovery_configs(kNames, {layout, "", {}});
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].topic, "ha/binary_sensor/gw1/" + discovery_id("hall 2.boiler") + "_di0/config");
    // Only the discovery side uses the changed id. The state topic keeps the module's name as it
    // is, blank and dot included.
    EXPECT_EQ(configs[0].payload["state_topic"], "plant/hall 2.boiler/state");
}

namespace {

// Every message the face hands its link, in order.
struct Sent {
    std::string topic, payload;
    bool retain;
};

// Runs a face against a recorder: the tests call the face directly, note the size of sent_ before
// a step and look at what was added after it. Two modules, dio and ao, are configured from the
// start without a channel list, so their layouts are published in full.
class DiscoveryFace : public ::testing::Test {
protected:
    DiscoveryFace() : face_(config(), kTopics, link()) {
        face_.set_modules({module_config("dio", "127.0.0.1:5020"), module_config("ao", "127.0.0.1:5021")});
    }

    static Config config() {
        Config c;
        c.prefix = "plant";
        c.instance = "gw1";
        c.homeassistant.enabled = true;
        c.homeassistant.discovery_prefix = "ha";
        return c;
    }

    DiscoveryLink link() {
        // The lambda holds this, so it may be called only while the fixture lives.
        return {.publish = [this](const std::string& t, const std::string& p, bool r) { sent_.push_back({t, p, r}); },
                .connected = nullptr};
    }

    // {topic: payload} of what was sent since `from`.
    std::map<std::string, std::string> since(size_t from) const {
        // A later message on a topic replaces an earlier one, as retained messages do at a broker.
        // A topic sent twice therefore shows up once here; tests that care about repeats count
        // sent_ itself.
        std::map<std::string, std::string> out;
        for (size_t i = from; i < sent_.size(); ++i) out[sent_[i].topic] = sent_[i].payload;
        return out;
    }

    // The module name can be changed so that a test can bring a module the face has not been told
    // about.
    static ModuleLayout dio(const std::string& module = "dio") {
        return {.module = module,
                .model = "7386",
                .firmware = "A2.00",
                .channels = {channel("di0", TARVIX_FAMILY_DIGITAL_INPUT, 0),
                             channel("do0", TARVIX_FAMILY_DIGITAL_OUTPUT, 0, true),
                             channel("counter0", TARVIX_FAMILY_COUNTER, 0, false, "counts")}};
    }

    // Only the upper bound varies: two calls with different values give the same topic with a
    // different payload.
    static ModuleLayout ao(double high) {
        return {.module = "ao",
                .model = "7319",
                .firmware = "",
                .channels = {channel("ao0", TARVIX_FAMILY_ANALOG_OUTPUT, 0, true, "V", 0, high)}};
    }

    // In the order of dio()'s channels, and tests pick entries by index: 0 is di0, 1 is do0, 2 is
    // counter0. The order is not alphabetical, so it goes through sorted() before it is compared
    // with the keys of a map.
    const std::vector<std::string> dio_topics = {"ha/binary_sensor/gw1/dio_di0/config",
                                                 "ha/switch/gw1/dio_do0/config",
                                                 "ha/sensor/gw1/dio_counter0/config"};

    std::vector<Sent> sent_;
    // Declared after sent_ so that it is built later and destroyed earlier: the recorder is there
    // for as long as the face can publish.
    HomeAssistantFace face_;
};

std::vector<std::string> topics_of(const std::map<std::string, std::string>& sent) {
    std::vector<std::string> topics;
    for (const auto& [topic, payload] : sent) topics.push_back(topic);
    return topics;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST_F(DiscoveryFace, ALayoutPublishesEachChannelsConfigRetainedOnce) {
    face_.take_layout(dio());
    // Counted on the recorder and not on since(), where a config published twice would go
    // unnoticed.
    ASSERT_EQ(sent_.size(), 3u);
    EXPECT_EQ(sorted(topics_of(since(0))), sorted(dio_topics));
    for (const auto& s : sent_) {
        EXPECT_TRUE(s.retain) << s.topic;
        EXPECT_EQ(json::parse(s.payload)["device"]["model"], "7386") << s.topic;
    }
    // The same layout again (a new link to the module) changes nothing.
    face_.take_layout(dio());
    EXPECT_EQ(sent_.size(), 3u);
    // The figure agrees with the recorder: the repeated layout is not counted as sent either.
    EXPECT_EQ(face_.figures().sent, 3u);
}

TEST_F(DiscoveryFace, AModuleDetectedBeforeItsChannelListWaitsForIt) {
    // "late" is not among the configured modules, so its layout is kept but nothing goes out:
    // without its channel list the face can't tell which channels to publish.
    face_.take_layout(dio("late"));
    EXPECT_EQ(sent_.size(), 0u);
    // An announcement from Home Assistant must not get round the wait and publish the channels
    // that are still undecided.
    face_.birth_handler()("ha/status", "online");
    EXPECT_EQ(sent_.size(), 0u);
    // Now the kept layout is used, with no second take_layout, and just one of its three channels
    // is published. The modules dio and ao had no layout yet, so nothing is sent for them.
    face_.set_modules({module_config("late", "127.0.0.1:5029", {"di0"})});
    EXPECT_EQ(topics_of(since(0)), std::vector<std::string>{"ha/binary_sensor/gw1/late_di0/config"});
}

TEST_F(DiscoveryFace, ARangeChangeGivesTheNumberItsNewBounds) {
    face_.take_layout(ao(10));
    size_t before = sent_.size();
    // The topic stays the same and only max goes from 10 to 5, so the face has to compare
    // contents, not just the set of topics, to see that there is something to send.
    face_.take_layout(ao(5));
    auto fresh = since(before);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(json::parse(fresh.at("ha/number/gw1/ao_ao0/config"))["max"], 5.0);
}

TEST_F(DiscoveryFace, ForgetClearsEveryConfigTheModuleHad) {
    face_.take_layout(dio());
    // A second module, there to show that forgetting one leaves the other's configs alone.
    face_.take_layout(ao(10));
    size_t before = sent_.size();
    face_.forget("dio");
    auto cleared = since(before);
    EXPECT_EQ(sorted(topics_of(cleared)), sorted(dio_topics));
    // Goes through the recorder because since() drops the retain flag, which matters here.
    for (size_t i = before; i < sent_.size(); ++i) {
        EXPECT_EQ(sent_[i].payload, "") << sent_[i].topic;
        EXPECT_TRUE(sent_[i].retain) << sent_[i].topic;  // an empty retained message clears the retained one
    }
    // Forgotten for good: Home Assistant's next announcement brings only the other module back,
    // and forgetting again sends nothing.
    before = sent_.size();
    face_.birth_handler()("ha/status", "online");
    EXPECT_EQ(topics_of(since(before)), std::vector<std::string>{"ha/number/gw1/ao_ao0/config"});
    before = sent_.size();
    // Forgetting a module twice, or one that never had a layout, is allowed and sends no clearing
    // messages.
    face_.forget("dio");
    face_.forget("never-seen");
    EXPECT_EQ(sent_.size(), before);
}

TEST_F(DiscoveryFace, ChannelsALayoutNoLongerHasAreCleared) {
    face_.take_layout(dio());
    ModuleLayout fewer = dio();
    // Removes counter0, the last channel dio() lists.
    fewer.channels.pop_back();  // another model answering, with no counter
    size_t before = sent_.size();
    face_.take_layout(fewer);
    auto fresh = since(before);
    EXPECT_EQ(fresh.at("ha/sensor/gw1/dio_counter0/config"), "");
    // A changed layout sends the remaining configs again, even that of do0, which itself did not
    // change; at() would throw if the topic were missing.
    EXPECT_NE(fresh.at("ha/switch/gw1/dio_do0/config"), "");
    // A span lost: the number goes, nothing is left behind for it.
    face_.take_layout(ao(10));
    ModuleLayout no_span = ao(10);
    no_span.channels[0].has_span = false;
    before = sent_.size();
    face_.take_layout(no_span);
    // The whole map is compared, so the clearing message must be the only one. The extra
    // parentheses keep the preprocessor from splitting the braces at their comma.
    EXPECT_EQ(since(before), (std::map<std::string, std::string>{{"ha/number/gw1/ao_ao0/config", ""}}));
}

TEST_F(DiscoveryFace, AReloadNarrowingTheChannelListClearsTheOthers) {
    face_.set_modules({module_config("dio", "127.0.0.1:5020")});
    face_.take_layout(dio());
    // The address comes from the module's configuration, as the layout carries none; [0][1] is the
    // value of the first pair.
    EXPECT_EQ(json::parse(since(0).at(dio_topics[0]))["device"]["connections"][0][1], "127.0.0.1:5020");
    size_t before = sent_.size();
    // No new layout is given: the face applies the narrower list to the one it already has. That
    // leaves do0, which is sent again, and clears di0 and counter0.
    face_.set_modules({module_config("dio", "127.0.0.1:5020", {"do0"})});
    auto fresh = since(before);
    EXPECT_EQ(fresh.at(dio_topics[0]), "");
    EXPECT_NE(fresh.at(dio_topics[1]), "");
    EXPECT_EQ(fresh.at(dio_topics[2]), "");
    // The same list again: nothing to say.
    before = sent_.size();
    // A reload that changes nothing for a module must stay silent, or each one would republish its
    // configs.
    face_.set_modules({module_config("dio", "127.0.0.1:5020", {"do0"})});
    EXPECT_EQ(sent_.size(), before);
}

TEST_F(DiscoveryFace, HomeAssistantsOnlineAndANewLinkBringEveryConfigAgain) {
    face_.take_layout(dio());
    struct Case {
        std::string payload;
        bool again;
    };
    // Only the exact word counts, so another case or a trailing newline brings nothing. The last
    // payload is one byte longer than kMaxBirthBytes.
    const Case cases[] = {
        {.payload = "online", .again = true},
        {.payload = "offline", .again = false},
        {.payload = "", .again = false},
        {.payload = "Online", .again = false},
        {.payload = "online\n", .again = false},
        {.payload = std::string(HomeAssistantFace::kMaxBirthBytes + 1, 'o'), .again = false},
    };
    for (const auto& c : cases) {
        size_t before = sent_.size();
        face_.birth_handler()(face_.birth_topic(), c.payload);
        EXPECT_EQ(sorted(topics_of(since(before))), c.again ? sorted(dio_topics) : std::vector<std::string>{})
            << c.payload;
    }
    size_t before = sent_.size();
    // After a new link the configs go out again unasked, although none has changed since they were
    // last sent.
    face_.link_up_handler()();
    EXPECT_EQ(sorted(topics_of(since(before))), sorted(dio_topics));
    EXPECT_EQ(face_.birth_topic(), "ha/status");
}

// The link keeps the face's handlers until it is gone itself, which may be after the face.
TEST(HomeAssistantFaceHandlers, OutliveTheFace) {
    // Declared outside the block because the publish lambda refers to topics and is still called
    // after the face has gone.
    std::vector<std::string> topics;
    std::function<void()> link_up;
    std::function<void(const std::string&, const std::string&)> birth;
    {
        Config config;
        config.homeassistant.enabled = true;
        HomeAssistantFace face(config, kTopics,
                               {.publish = [&](const std::string& t, const std::string&, bool) { topics.push_back(t); },
                                .connected = nullptr});
        face.set_modules({module_config("ai", "127.0.0.1:5020")});
        face.take_layout(
            {.module = "ai", .model = "7373", .firmware = "", .channels = {channel("ch0", TARVIX_FAMILY_INPUT, 0, false, "°C")}});
        // Taken while the face lives and called after its block has ended, so the handlers must
        // keep what they need alive themselves and not point into the face.
        link_up = face.link_up_handler();
        birth = face.birth_handler();
    }
    link_up();
    birth("homeassistant/status", "online");
    // Three times the same topic: once from take_layout, once from link_up and once from birth.
    // Fewer would mean a handler did nothing after the face was destroyed.
    EXPECT_EQ(topics, std::vector<std::string>(3, "homeassistant/sensor/gw1/ai_ch0/config"));
}

TEST(HomeAssistantFaceMaker, OffWithoutTheSection) {
    Config config;
    Metrics metrics;
    // The null callbacks are enough because the section is off by default, and the maker then
    // returns no face that would use them.
    FaceContext context{.config = config, .metrics = metrics, .submit = nullptr, .link = nullptr, .owns = nullptr};
    EXPECT_EQ(make_homeassistant_face(context), nullptr);
}
