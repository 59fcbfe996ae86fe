// The one rule that says whether a channel's reading is a measurement.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/quality.h"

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

// The rows fix which input wins. A channel switched off is Disabled even with status 0x0B; an
// enabled one is Bad for any nonzero status shown or for a value that is not finite; what remains
// is Good. Zero with status 0 is a measurement, so it cannot serve as a mark for a missing value.
// Status 0x2100 has a low byte of zero, so a test of that byte alone would wrongly give Good.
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

// These compare the characters; EXPECT_EQ on two C strings would compare pointers. A changed
// spelling here changes what readers of the payloads receive.
TEST(Quality, NamesAreTheWireTexts) {
    EXPECT_STREQ(quality_name(Quality::Good), "good");
    EXPECT_STREQ(quality_name(Quality::Disabled), "disabled");
    EXPECT_STREQ(quality_name(Quality::Bad), "bad");
}

// The two limits come in either order, and the smaller one acts as the lower. Limits of -10 and
// -40 mean a range from -40 to -10, so -50 is Low. Reaching a limit is no alarm: 22 against 20 and
// 22 gives None, 24 gives High. Equal limits give None on both sides, as does a limit that is not
// a number. Quality comes before all of this: a Bad or Disabled channel has no alarm, whatever its
// value.
struct AlarmCase {
    const char* what;
    Quality quality;
    double value;
    double first;
    double second;
    Alarm expected;
};

// clang-format off
const AlarmCase kAlarmCases[] = {
    {.what = "between the limits", .quality = Quality::Good, .value = 21, .first = 20, .second = 22, .expected = Alarm::None},
    {.what = "above the upper", .quality = Quality::Good, .value = 24, .first = 20, .second = 22, .expected = Alarm::High},
    {.what = "below the lower", .quality = Quality::Good, .value = 18, .first = 20, .second = 22, .expected = Alarm::Low},
    {.what = "limits given upper first, above", .quality = Quality::Good, .value = 24, .first = 22, .second = 20, .expected = Alarm::High},
    {.what = "limits given upper first, below", .quality = Quality::Good, .value = 18, .first = 22, .second = 20, .expected = Alarm::Low},
    {.what = "on the upper limit", .quality = Quality::Good, .value = 22, .first = 20, .second = 22, .expected = Alarm::None},
    {.what = "on the lower limit", .quality = Quality::Good, .value = 20, .first = 20, .second = 22, .expected = Alarm::None},
    {.what = "equal limits, above", .quality = Quality::Good, .value = 24, .first = 22, .second = 22, .expected = Alarm::None},
    {.what = "equal limits, below", .quality = Quality::Good, .value = 18, .first = 22, .second = 22, .expected = Alarm::None},
    {.what = "negative span, below", .quality = Quality::Good, .value = -50, .first = -10, .second = -40, .expected = Alarm::Low},
    {.what = "a bad channel above", .quality = Quality::Bad, .value = 24, .first = 20, .second = 22, .expected = Alarm::None},
    {.what = "an off channel below", .quality = Quality::Disabled, .value = 0, .first = 20, .second = 22, .expected = Alarm::None},
    {.what = "a limit not a number", .quality = Quality::Good, .value = 24, .first = kNaN, .second = 22, .expected = Alarm::None},
};
// clang-format on

TEST(Alarm, AgainstTheModulesTwoLimits) {
    // The limits are passed as the row gives them, unsorted, so putting them in order is left to
    // channel_alarm.
    for (const AlarmCase& c : kAlarmCases)
        EXPECT_EQ(channel_alarm(c.quality, c.value, c.first, c.second), c.expected) << c.what;
}

TEST(Alarm, NamesAreTheWireTexts) {
    EXPECT_STREQ(alarm_name(Alarm::High), "high");
    EXPECT_STREQ(alarm_name(Alarm::Low), "low");
    // None has an empty text, not a null pointer: EXPECT_STREQ tells the two apart, and code that
    // writes the name straight into a cell relies on a real string.
    EXPECT_STREQ(alarm_name(Alarm::None), "");
}

}  // namespace
