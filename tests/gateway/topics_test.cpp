// The topics the gateway publishes to and takes commands from, under prefix "plant".
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/topics.h"

using tarvix::gateway::Topics;

namespace {

// The tests below share this one object, and it is const, so no test can change what the next one
// sees. Another prefix or gateway name here means new strings in the tables and expectations too.
const Topics kTopics("plant", "gw1");

// module is std::nullopt where the topic must not be taken for a command at all.
struct CommandCase {
    const char* topic;
    std::optional<std::string> module;
};

// A command topic is the prefix, one non-empty level and "set", nothing more. plant/set lacks the
// middle level, plant//set has an empty one and plant/hall/boiler/set has one too many. Names that
// begin with an underscore are refused as well, so _gateway, the level that holds the gateway's
// own topics, is not read as a module.
const CommandCase kCommandCases[] = {
    {.topic = "plant/boiler/set", .module = "boiler"},
    {.topic = "plant/a/set", .module = "a"},
    {.topic = "plant/boiler/state", .module = std::nullopt},
    {.topic = "plant/boiler/reply", .module = std::nullopt},
    {.topic = "plant/set", .module = std::nullopt},
    {.topic = "plant//set", .module = std::nullopt},
    {.topic = "plant/hall/boiler/set", .module = std::nullopt},
    {.topic = "plant/_gateway/set", .module = std::nullopt},
    {.topic = "plant/_x/set", .module = std::nullopt},
    {.topic = "other/boiler/set", .module = std::nullopt},
    {.topic = "plantx/boiler/set", .module = std::nullopt},
    {.topic = "plant/boiler/set/more", .module = std::nullopt},
    {.topic = "plant/boiler/settings", .module = std::nullopt},
    {.topic = "", .module = std::nullopt},
};

struct OwnCase {
    const char* topic;
    bool own;
};

// The prefix must end at a level boundary: plantx starts with the same five characters but is
// foreign, while plant alone and plant/ are own. Letter case counts.
const OwnCase kOwnCases[] = {
    {.topic = "plant", .own = true},
    {.topic = "plant/", .own = true},
    {.topic = "plant/boiler/state", .own = true},
    {.topic = "plant/_gateway/gw1", .own = true},
    {.topic = "plant/#", .own = true},
    {.topic = "plantx", .own = false},
    {.topic = "plantx/boiler/state", .own = false},
    {.topic = "plan", .own = false},
    {.topic = "other/plant", .own = false},
    {.topic = "/plant", .own = false},
    {.topic = "Plant/boiler/state", .own = false},
    {.topic = "", .own = false},
};

struct ResponseCase {
    const char* topic;
    bool allowed;
};

// MQTT forbids wildcards in a topic that is published to, so + and # rule a response topic out
// even when it lies outside the prefix.
const ResponseCase kResponseCases[] = {
    {.topic = "clients/42/answers", .allowed = true},
    {.topic = "plantx/answers", .allowed = true},
    {.topic = "answers", .allowed = true},
    {.topic = "plant/boiler/state", .allowed = false},
    {.topic = "plant/boiler/reply", .allowed = false},
    {.topic = "plant/boiler/set", .allowed = false},
    {.topic = "plant/_gateway/gw1", .allowed = false},
    {.topic = "plant", .allowed = false},
    {.topic = "clients/+/answers", .allowed = false},
    {.topic = "clients/#", .allowed = false},
    {.topic = "#", .allowed = false},
    {.topic = "+", .allowed = false},
    {.topic = "", .allowed = false},
};

}  // namespace

TEST(Topics, BuildsEachTopicUnderThePrefix) {
    EXPECT_EQ(kTopics.state("boiler"), "plant/boiler/state");
    EXPECT_EQ(kTopics.status("boiler"), "plant/boiler/status");
    EXPECT_EQ(kTopics.reply("boiler"), "plant/boiler/reply");
    EXPECT_EQ(kTopics.set("boiler"), "plant/boiler/set");
    // This is a subscription filter. Its + matches any one level, even an empty one, so plant//set
    // and plant/_gateway/set match too and command_module has to turn them away.
    EXPECT_EQ(kTopics.commands(), "plant/+/set");
    EXPECT_EQ(kTopics.gateway(), "plant/_gateway/gw1");
    EXPECT_EQ(kTopics.metrics(), "plant/_gateway/gw1/metrics");
    EXPECT_EQ(kTopics.standby("t1"), "plant/_gateway/gw1/standby/t1");
}

TEST(Topics, CommandTopicNamesOneModule) {
    for (const auto& c : kCommandCases) EXPECT_EQ(kTopics.command_module(c.topic), c.module) << c.topic;
    // A module's own command topic is read back as that module.
    EXPECT_EQ(kTopics.command_module(kTopics.set("boiler")), "boiler");
}

TEST(Topics, OwnCoversThePrefixAndWhatLiesUnderIt) {
    for (const auto& c : kOwnCases) EXPECT_EQ(kTopics.own(c.topic), c.own) << c.topic;
}

TEST(Topics, ResponseTopicOutsideThePrefixWithoutWildcards) {
    for (const auto& c : kResponseCases) EXPECT_EQ(kTopics.response_topic_allowed(c.topic), c.allowed) << c.topic;
}

// The token is exactly one non-empty level below this gateway's own standby topic; gw2's is not
// accepted here.
TEST(Topics, StandbyTokenFromItsTopicOnly) {
    EXPECT_EQ(kTopics.standby_token("plant/_gateway/gw1/standby/t1"), "t1");
    EXPECT_EQ(kTopics.standby_token("plant/_gateway/gw1/standby/"), std::nullopt);
    EXPECT_EQ(kTopics.standby_token("plant/_gateway/gw1/standby/t1/x"), std::nullopt);
    EXPECT_EQ(kTopics.standby_token("plant/_gateway/gw2/standby/t1"), std::nullopt);
    EXPECT_EQ(kTopics.standby_token("plant/_gateway/gw1"), std::nullopt);
}
