// The Sparkplug metric of each channel: its name, datatype and alias. Aliases are on the wire
// and a host may hold them for the life of the process, so each family keeps its block of codes.
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/channel_names.h"
#include "faces/sparkplug/sparkplug_names.h"

using namespace tarvix::gateway::sparkplug;

namespace {

// `code` is the start of the family's block plus the channel's index: di13 is 256 + 13 = 269.
// `output` is the index among the model's outputs, 7 for do7, and -1 for inputs and counters,
// which cannot be written.
struct MetricCase {
    const char* model;
    const char* channel;
    const char* name;
    DataType type;
    uint32_t code;
    int output;
};

// The blocks: inputs from 0, analog outputs from 128, digital inputs from 256, digital
// outputs from 384, counters from 512.
const MetricCase kMetrics[] = {
    {.model = "7373", .channel = "ch0", .name = "ch0", .type = DataType::Double, .code = 0, .output = -1},
    {.model = "7373", .channel = "ch7", .name = "ch7", .type = DataType::Double, .code = 7, .output = -1},
    {.model = "7362", .channel = "ch5", .name = "ch5", .type = DataType::Double, .code = 5, .output = -1},
    {.model = "7341", .channel = "ch3", .name = "ch3", .type = DataType::Double, .code = 3, .output = -1},
    {.model = "7319", .channel = "ao0", .name = "ao0", .type = DataType::Double, .code = 128, .output = 0},
    {.model = "7319", .channel = "ao3", .name = "ao3", .type = DataType::Double, .code = 131, .output = 3},
    {.model = "7386", .channel = "di0", .name = "di0", .type = DataType::Boolean, .code = 256, .output = -1},
    {.model = "7386", .channel = "di13", .name = "di13", .type = DataType::Boolean, .code = 269, .output = -1},
    {.model = "7386", .channel = "do0", .name = "do0", .type = DataType::Boolean, .code = 384, .output = 0},
    {.model = "7386", .channel = "do7", .name = "do7", .type = DataType::Boolean, .code = 391, .output = 7},
    {.model = "7386", .channel = "counter0", .name = "counter0", .type = DataType::UInt32, .code = 512, .output = -1},
    {.model = "7386", .channel = "counter13", .name = "counter13", .type = DataType::UInt32, .code = 525, .output = -1},
};

struct FormerCase {
    const char* model;
    const char* spelling;
    const char* name;
    uint32_t code;
};

// The family depends on the model as well as on the spelling: ch1 on a 7319 is the analog output
// ao1, code 128 + 1 = 129, while the ch names of the 7373 lie in the input block. Case and the
// space in "counter 4" do not matter to the lookup, and the metric carries the present name.
const FormerCase kFormer[] = {
    {.model = "7386", .spelling = "DO3", .name = "do3", .code = 387},
    {.model = "7386", .spelling = "DI2", .name = "di2", .code = 258},
    {.model = "7386", .spelling = "counter 4", .name = "counter4", .code = 516},
    {.model = "7319", .spelling = "ch1", .name = "ao1", .code = 129},
};

const char* const kModels[] = {"7373", "7362", "7341", "7319", "7386"};

}  // namespace

TEST(SparkplugNames, MetricPerFamilyAndIndex) {
    for (const auto& c : kMetrics) {
        // The metric is optional, so its presence is asserted before it is read; a missing one
        // ends the test at that row.
        auto metric = channel_metric(c.model, c.channel);
        ASSERT_TRUE(metric.has_value()) << c.model << " " << c.channel;
        EXPECT_EQ(metric->name, c.name) << c.model << " " << c.channel;
        EXPECT_EQ(metric->type, c.type) << c.model << " " << c.channel;
        EXPECT_EQ(metric->code, c.code) << c.model << " " << c.channel;
        EXPECT_EQ(metric->output, c.output) << c.model << " " << c.channel;
    }
}

TEST(SparkplugNames, FormerSpellingGivesTheSameMetric) {
    for (const auto& c : kFormer) {
        // Former spellings go through metric_by_name. The code must equal that of the present
        // name, or a host holding the alias would take it for another channel.
        auto metric = metric_by_name(c.model, c.spelling);
        ASSERT_TRUE(metric.has_value()) << c.model << " " << c.spelling;
        EXPECT_EQ(metric->name, c.name) << c.spelling;
        EXPECT_EQ(metric->code, c.code) << c.spelling;
    }
}

// Three ways to have no metric: an index past the last one (ch8, do8), a family the model does not
// have (ao0 on a 7373), and a model or name that is unknown or empty. "Properties/model" is a
// metric name but no channel, so it gives none either.
TEST(SparkplugNames, NoMetricForAChannelTheModelLacks) {
    EXPECT_FALSE(channel_metric("7373", "ch8").has_value());
    EXPECT_FALSE(channel_metric("7373", "ao0").has_value());
    EXPECT_FALSE(channel_metric("7319", "ch4").has_value());
    EXPECT_FALSE(channel_metric("7386", "do8").has_value());
    EXPECT_FALSE(channel_metric("7386", "").has_value());
    EXPECT_FALSE(channel_metric("9999", "ch0").has_value());
    EXPECT_FALSE(metric_by_name("7386", "Properties/model").has_value());
}

TEST(SparkplugNames, CodesAreUniqueWithinAModelAndBelowTheModulesOwn) {
    // A literal on purpose: aliases are already in hosts' hands, and another block size would move
    // those of later modules.
    EXPECT_EQ(kAliasesPerModule, 1024u);
    // Channel codes end below kChannelCodes, so a model code at or above it cannot meet one of
    // them.
    EXPECT_GE(kModelCode, kChannelCodes);
    EXPECT_LT(kAddressCode, kAliasesPerModule);
    EXPECT_NE(kModelCode, kAddressCode);
    for (const char* model : kModels) {
        // A new set for each model, as codes need to differ within one module's block and may
        // recur in another model.
        std::set<uint32_t> codes;
        for (const auto& name : tarvix::gateway::channel_names(model)) {
            auto metric = channel_metric(model, name);
            ASSERT_TRUE(metric.has_value()) << model << " " << name;
            EXPECT_LT(metric->code, kChannelCodes) << model << " " << name;
            // insert gives false in `second` when the code is already there, which exposes two
            // channels sharing one alias.
            EXPECT_TRUE(codes.insert(metric->code).second) << model << " " << name;
        }
        // With no names the loop above would check nothing and still pass.
        EXPECT_FALSE(codes.empty()) << model;
    }
}
