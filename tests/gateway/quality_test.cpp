// The one rule that says whether a channel's reading is a measurement.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "quality.h"

using namespace tarvix::gateway;

namespace {

struct Case {
    const char* what;
    uint32_t status;
    double value;
    bool enabled;
    Quality expected;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const Case kCases[] = {
    {.what = "a plain reading", .status = 0, .value = 21.5, .enabled = true, .expected = Quality::Good},
    {.what = "zero is a measurement", .status = 0, .value = 0.0, .enabled = true, .expected = Quality::Good},
    {.what = "a negative reading", .status = 0, .value = -270.0, .enabled = true, .expected = Quality::Good},
    {.what = "switched off, reading 0", .status = 0, .value = 0.0, .enabled = false, .expected = Quality::Disabled},
    {.what = "switched off, a stale number",
     .status = 0,
     .value = 99.0,
     .enabled = false,
     .expected = Quality::Disabled},
    {.what = "switched off and failing", .status = 0x0B, .value = 0.0, .enabled = false, .expected = Quality::Disabled},
    {.what = "a failed read", .status = 0x0B, .value = 0.0, .enabled = true, .expected = Quality::Bad},
    {.what = "a failure in a high byte", .status = 0x2100, .value = 1.0, .enabled = true, .expected = Quality::Bad},
    {.what = "not a number", .status = 0, .value = kNaN, .enabled = true, .expected = Quality::Bad},
    {.what = "infinite", .status = 0, .value = kInf, .enabled = true, .expected = Quality::Bad},
    {.what = "minus infinite", .status = 0, .value = -kInf, .enabled = true, .expected = Quality::Bad},
};

TEST(Quality, OneRuleForEveryChannel) {
    for (const Case& c : kCases) EXPECT_EQ(channel_quality(c.status, c.value, c.enabled), c.expected) << c.what;
}

TEST(Quality, NamesAreTheWireTexts) {
    EXPECT_STREQ(quality_name(Quality::Good), "good");
    EXPECT_STREQ(quality_name(Quality::Disabled), "disabled");
    EXPECT_STREQ(quality_name(Quality::Bad), "bad");
}

}  // namespace
