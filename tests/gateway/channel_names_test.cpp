// Channel names on the gateway's faces, as the catalog names them for each of the five models.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/channel_names.h"

using namespace tarvix::gateway;

namespace {

// Checks four views of the same channel names: the list for a model, the name for a family and
// index, the lookup of a spelling, and membership in a configured list. The expected names are
// built from kModels, a table of stems and counts, so a model's channels are stated once for the
// listing and the index tests. kSpellings covers the lookup, including names that must not be
// found. Names depend on the model throughout, so a spelling valid on one may be unknown on
// another.
struct Stem {
    const char* stem;
    uint32_t family;
    int count;
};

struct ModelNames {
    const char* model;
    // The order is part of the expectation, since the lists are compared as whole vectors.
    std::vector<Stem> stems;  // in the order a reading lists them
};

// From the models' channel counts: 8 thermocouple, 8 voltage/current, 4 RTD inputs,
// 4 analog outputs, and 14 digital inputs, 8 digital outputs and 14 counters.
const ModelNames kModels[] = {
    {.model = "7373", .stems = {{.stem = "ch", .family = TARVIX_FAMILY_INPUT, .count = 8}}},
    {.model = "7362", .stems = {{.stem = "ch", .family = TARVIX_FAMILY_INPUT, .count = 8}}},
    {.model = "7341", .stems = {{.stem = "ch", .family = TARVIX_FAMILY_INPUT, .count = 4}}},
    {.model = "7319", .stems = {{.stem = "ao", .family = TARVIX_FAMILY_ANALOG_OUTPUT, .count = 4}}},
    {.model = "7386",
     .stems = {{.stem = "di", .family = TARVIX_FAMILY_DIGITAL_INPUT, .count = 14},
               {.stem = "do", .family = TARVIX_FAMILY_DIGITAL_OUTPUT, .count = 8},
               {.stem = "counter", .family = TARVIX_FAMILY_COUNTER, .count = 14}}},
};

// Numbers each stem from 0 and finishes it before starting the next. Model 7386 gives di0 to di13,
// do0 to do7, then counter0 to counter13, 36 names in all.
std::vector<std::string> expected_names(const ModelNames& m) {
    std::vector<std::string> names;
    for (const auto& s : m.stems)
        for (int i = 0; i < s.count; ++i) names.push_back(s.stem + std::to_string(i));
    return names;
}

// One lookup and its expected result; the model matters, as ch1 becomes ao1 on 7319 while ch0 is
// unknown on 7386.
struct Spelling {
    const char* model;
    const char* spelling;
    const char* name;  // nullptr: no such channel
};

// The missing names include the first index past the end, such as ch4 where a model has ch0 to
// ch3, and a zero-padded counter that must not pass for counter0.
const Spelling kSpellings[] = {
    // Former spellings, taken as the names they became.
    {.model = "7386", .spelling = "DI3", .name = "di3"},
    {.model = "7386", .spelling = "DO5", .name = "do5"},
    {.model = "7386", .spelling = "counter 2", .name = "counter2"},
    {.model = "7386", .spelling = "DI13", .name = "di13"},
    {.model = "7319", .spelling = "ch1", .name = "ao1"},
    {.model = "7319", .spelling = "ch3", .name = "ao3"},
    // Names as they are.
    {.model = "7373", .spelling = "ch7", .name = "ch7"},
    {.model = "7341", .spelling = "ch3", .name = "ch3"},
    {.model = "7386", .spelling = "counter13", .name = "counter13"},
    {.model = "7319", .spelling = "ao0", .name = "ao0"},
    // Names the model lacks.
    {.model = "7341", .spelling = "ch4", .name = nullptr},
    {.model = "7373", .spelling = "ao0", .name = nullptr},
    {.model = "7373", .spelling = "DI0", .name = nullptr},
    {.model = "7319", .spelling = "ch4", .name = nullptr},
    {.model = "7386", .spelling = "di14", .name = nullptr},
    {.model = "7386", .spelling = "do8", .name = nullptr},
    {.model = "7386", .spelling = "ch0", .name = nullptr},
    {.model = "7386", .spelling = "", .name = nullptr},
    {.model = "7386", .spelling = "counter0000000000000", .name = nullptr},
    {.model = "9999", .spelling = "ch0", .name = nullptr},
};

}  // namespace

TEST(ChannelNames, EachModelListsItsChannelsInReadingOrder) {
    for (const auto& m : kModels) EXPECT_EQ(channel_names(m.model), expected_names(m)) << m.model;
}

TEST(ChannelNames, UnknownModelHasNoChannels) {
    EXPECT_TRUE(channel_names("9999").empty());
    EXPECT_TRUE(channel_names("").empty());
}

TEST(ChannelNames, NameOfFamilyAndIndex) {
    for (const auto& m : kModels)
        for (const auto& s : m.stems) {
            EXPECT_EQ(channel_name(m.model, s.family, 0), std::string(s.stem) + "0") << m.model;
            EXPECT_EQ(channel_name(m.model, s.family, s.count - 1), s.stem + std::to_string(s.count - 1)) << m.model;
            // The count is one past the last valid index: with 8 inputs, ch7 exists and index 8
            // gives an empty name, as does -1.
            EXPECT_EQ(channel_name(m.model, s.family, s.count), "") << m.model << " " << s.stem;
            EXPECT_EQ(channel_name(m.model, s.family, -1), "") << m.model << " " << s.stem;
        }
    // These families exist on other models but not on the one asked, so even index 0 has no name.
    EXPECT_EQ(channel_name("7373", TARVIX_FAMILY_ANALOG_OUTPUT, 0), "");
    EXPECT_EQ(channel_name("7319", TARVIX_FAMILY_INPUT, 0), "");
}

TEST(ChannelNames, FormerSpellingsAreTakenAsTheirNewNames) {
    for (const auto& s : kSpellings) {
        auto found = find_channel(s.model, s.spelling);
        if (s.name == nullptr) {
            EXPECT_FALSE(found.has_value()) << s.model << " " << s.spelling;
        } else {
            // ASSERT rather than EXPECT, because the next line dereferences the result, which is
            // undefined for an empty optional.
            ASSERT_TRUE(found.has_value()) << s.model << " " << s.spelling;
            // Compares the characters; a plain comparison of C strings would compare their
            // addresses.
            EXPECT_STREQ(found->name, s.name) << s.model << " " << s.spelling;
        }
    }
}

TEST(ChannelNames, ListedInAnySpelling) {
    // Mixes former and current spellings on purpose, while the queries below use current names, so
    // the listed entries must be resolved before they are compared.
    const std::vector<std::string> listed = {"counter 2", "DI3", "do5"};
    EXPECT_TRUE(channel_listed(listed, "7386", "counter2"));
    EXPECT_TRUE(channel_listed(listed, "7386", "di3"));
    EXPECT_TRUE(channel_listed(listed, "7386", "do5"));
    EXPECT_FALSE(channel_listed(listed, "7386", "di2"));
    EXPECT_FALSE(channel_listed(listed, "7386", "counter3"));
    // An empty list matches nothing; it doesn't stand for all channels.
    EXPECT_FALSE(channel_listed({}, "7386", "di3"));
    EXPECT_TRUE(channel_listed({"ch1"}, "7319", "ao1"));
    EXPECT_FALSE(channel_listed({"ch1"}, "7319", "ao0"));
}
