// Alarm limits and alarm info of the voltage/current and RTD libraries.
#include <cmath>
#include <limits>
#include <string>

#include "rig.h"
#include "tarvix/Tarvix7341r.h"
#include "tarvix/Tarvix7362r.h"

namespace tarvix::test {
namespace {

// One row holds what differs between the two libraries, so that each test body runs unchanged for
// both. A call's status is base plus a code, and base alone means success. info_bits are the alarm
// info bits that set_info lets through to the register.
struct AlarmLibrary {
    const char* name;
    int model;
    uint32_t base;
    uint32_t channels;
    int alarm_info_register;
    uint8_t info_bits;
    uint32_t (*set_limits)(uint32_t, uint32_t, double, double, uint32_t);
    uint32_t (*get_limits)(uint32_t, uint32_t, double*, double*);
    uint32_t (*get_info)(uint32_t, uint8_t*);
    uint32_t (*set_info)(uint32_t, TarvixAlarmInfo*);
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; without
// it a failure would show the struct as raw bytes.
void PrintTo(const AlarmLibrary& lib, std::ostream* os) { *os << lib.name; }

const AlarmLibrary kLibraries[] = {
    {"AI", 7362, TARVIX_BASE_AI, 8, 31, 0xFF, AI_SetAlarmLimits, AI_GetAlarmLimits, AI_GetAlarmInfo, AI_SetAlarmInfo},
    {"RTD", 7341, TARVIX_BASE_RTD, 4, 23, 0x0F, RTD_SetAlarmLimits, RTD_GetAlarmLimits, RTD_GetAlarmInfo,
     RTD_SetAlarmInfo},
};

class AlarmLimits : public ::testing::TestWithParam<AlarmLibrary> {
protected:
    const AlarmLibrary& lib = GetParam();
};

// Channel c has its first limit in register 15 + 2c and its second in 14 + 2c, so channel 2 uses
// 19 and 18. The first is written before the second. With divisor 1000, 1.2345 becomes 1234.5 and
// is cut to 1234; -1.2345 becomes -1234, sent as 0xFB2E.
TEST_P(AlarmLimits, FirstLimitThenSecondAsTruncatedCounts) {
    Rig rig(lib.model);
    Orvam_SetCachedValue(rig.handle, 35, 8);  // limit divisor 1000
    EXPECT_EQ(lib.set_limits(rig.handle, 2, 1.2345, -1.2345, 3), lib.base);
    EXPECT_EQ(rig.log(), (std::vector<Request>{req(6, 19, 1, {1234}), req(6, 18, 1, {0xFB2E})}));
    double first = 0, second = 0;
    EXPECT_EQ(lib.get_limits(rig.handle, 2, &first, &second), lib.base);
    EXPECT_DOUBLE_EQ(first, 1.234);
    EXPECT_DOUBLE_EQ(second, -1.234);
    // Both limits come from a single read that starts at the lower register, so the second limit
    // is the first word returned.
    EXPECT_EQ(rig.log().back(), req(3, 18, 2));
}

// Bit 0 of the mask selects the first limit and bit 1 the second, and only the low byte counts:
// 0x102 acts as 2. Truncation goes toward zero, so -40.9 is sent as -40, not -41.
TEST_P(AlarmLimits, RequestMaskChoosesTheLimits) {
    Rig rig(lib.model);
    Orvam_SetCachedValue(rig.handle, 35, 33);  // limit divisor 1: whole degrees
    EXPECT_EQ(lib.set_limits(rig.handle, 1, 85.7, 0, 1), lib.base);
    EXPECT_EQ(lib.set_limits(rig.handle, 1, 0, -40.9, 0x102), lib.base);
    EXPECT_EQ(rig.log(), (std::vector<Request>{req(6, 17, 1, {85}), req(6, 16, 1, {static_cast<uint16_t>(-40)})}));
    double first = 0;
    EXPECT_EQ(lib.get_limits(rig.handle, 1, &first, nullptr), lib.base);
    EXPECT_DOUBLE_EQ(first, 85.0);
    rig.sim.clear_log();
    // A mask of 4 is not zero, so it passes the check and succeeds without a transfer, while 0x100
    // has a low byte of zero and is refused as an invalid argument.
    EXPECT_EQ(lib.set_limits(rig.handle, 1, 1, 1, 4), lib.base);  // neither limit chosen
    EXPECT_EQ(lib.set_limits(rig.handle, 1, 1, 1, 0x100), lib.base + 8);
    EXPECT_TRUE(rig.log().empty());
}

// The divisor depends on the range, so with nothing cached the library has to read register 11
// before it can scale the limits in 14 and 15.
TEST_P(AlarmLimits, EmptyCacheLooksTheRangeUpFirst) {
    Rig rig(lib.model);
    rig.set_holding(11, 32);
    rig.set_holding(14, static_cast<uint16_t>(-100));
    rig.set_holding(15, 150);
    double first = 0, second = 0;
    EXPECT_EQ(lib.get_limits(rig.handle, 0, &first, &second), lib.base);
    EXPECT_DOUBLE_EQ(first, 150.0);
    EXPECT_DOUBLE_EQ(second, -100.0);
    EXPECT_EQ(rig.log(), (std::vector<Request>{req(3, 11, 1), req(3, 14, 2)}));
    // Mask 0 is refused before any lookup.
    Orvam_SetCachedValue(rig.handle, 35, 255);
    rig.sim.clear_log();
    EXPECT_EQ(lib.set_limits(rig.handle, 0, 1, 1, 0), lib.base + 8);
    EXPECT_TRUE(rig.log().empty());
}

TEST_P(AlarmLimits, FailuresStopWhereTheyHappen) {
    Rig rig(lib.model);
    // Function 3 on register 11 is the range lookup. The armed code comes back as 0x80 plus the
    // code, so 4 turns into base + 0x84.
    rig.fail_once(3, 11, 4);
    double first = 5;
    EXPECT_EQ(lib.set_limits(rig.handle, 0, 1, 2, 3), lib.base + 0x84);
    EXPECT_EQ(lib.get_limits(rig.handle, 0, &first, nullptr), lib.base);  // the fault was used once
    Orvam_SetCachedValue(rig.handle, 35, 33);                             // whole units from here on
    rig.sim.clear_log();
    rig.fail_once(6, 15, 4);
    EXPECT_EQ(lib.set_limits(rig.handle, 0, 1, 2, 3), lib.base + 0x84);
    EXPECT_EQ(rig.log().size(), 1u);  // the second limit is not written
    // The two limits are separate writes and nothing is rolled back: when register 14 fails,
    // register 15 already holds the new 7. A caller that gets an error may have changed one limit.
    rig.fail_once(6, 14, 4);
    EXPECT_EQ(lib.set_limits(rig.handle, 0, 7, 2, 3), lib.base + 0x84);
    EXPECT_EQ(rig.holding(15), 7);  // the first limit stays written
    // A failed read leaves the caller's variable alone. It is set to 5 again first because the
    // successful get_limits above has overwritten it.
    rig.fail_once(3, 14, 2);
    first = 5;
    EXPECT_EQ(lib.get_limits(rig.handle, 0, &first, nullptr), lib.base + 0x82);
    EXPECT_EQ(first, 5);
}

TEST_P(AlarmLimits, ValuesAndChannelsThatWouldReachOtherRegistersAreRefused) {
    Rig rig(lib.model);
    Orvam_SetCachedValue(rig.handle, 35, 8);  // divisor 1000: limits within -32.768..32.767
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {32.768, -32.769, std::nan(""), inf, -inf}) {
        EXPECT_EQ(lib.set_limits(rig.handle, 0, bad, 0, 1), lib.base + 8) << bad;
        EXPECT_EQ(lib.set_limits(rig.handle, 0, 0, bad, 3), lib.base + 8) << bad;
    }
    // The range check applies to the truncated count: 32.7679 gives 32767.9, which is cut to 32767
    // and fits, while 32.768 gives 32768 and is refused above.
    EXPECT_EQ(lib.set_limits(rig.handle, 0, 32.7679, -32.768, 3), lib.base);
    EXPECT_EQ(rig.holding(15), 32767);
    EXPECT_EQ(rig.holding(14), 0x8000);
    rig.sim.clear_log();
    double first = 0;
    // The first channel past the end is the one that matters most: by the 15 + 2c rule, RTD
    // channel 4 would land on register 23 and AI channel 8 on 31, which are the alarm info
    // registers of the two libraries.
    for (uint32_t channel : {lib.channels, lib.channels + 1, 255u}) {
        EXPECT_EQ(lib.set_limits(rig.handle, channel, 1, 1, 3), lib.base + 8) << channel;
        EXPECT_EQ(lib.get_limits(rig.handle, channel, &first, &first), lib.base + 8) << channel;
    }
    EXPECT_EQ(lib.set_limits(rig.handle, 0x100, 0, 0, 1), lib.base);  // channel 0: only the low byte counts
    EXPECT_EQ(rig.log(), std::vector<Request>{req(6, 15, 1, {0})});
}

TEST_P(AlarmLimits, AlarmInfoTravelsInTheLowBits) {
    Rig rig(lib.model);
    rig.set_holding(lib.alarm_info_register, 0x12A5);
    uint8_t info = 0;
    // Reading returns the whole low byte, 0xA5 from 0x12A5, for RTD too, although its info_bits
    // are 0x0F. The mask applies to writing only.
    EXPECT_EQ(lib.get_info(rig.handle, &info), lib.base);
    EXPECT_EQ(info, 0xA5);
    EXPECT_EQ(rig.log(), std::vector<Request>{req(3, lib.alarm_info_register, 1)});

    TarvixAlarmInfo record{0xFF, {}, 0x01, 0xEE};
    EXPECT_EQ(lib.set_info(rig.handle, &record), lib.base);
    EXPECT_EQ(record.result, 0x01);
    // The register is replaced, not merged: 0x12A5 becomes 0x00FF for AI and 0x000F for RTD, and
    // the old upper byte is gone.
    EXPECT_EQ(rig.holding(lib.alarm_info_register), lib.info_bits);

    // With bit 0 of the third member clear there is nothing to do, and unlike a limit mask of 4
    // this is reported as an error, base + 0xFF. The 0xEE in result shows that the call clears it
    // even then.
    TarvixAlarmInfo nothing{0x01, {}, 0xFE, 0xEE};
    rig.sim.clear_log();
    EXPECT_EQ(lib.set_info(rig.handle, &nothing), lib.base + 0xFF);
    EXPECT_EQ(nothing.result, 0);
    EXPECT_EQ(lib.get_info(rig.handle, nullptr), lib.base + 8);
    EXPECT_EQ(lib.set_info(rig.handle, nullptr), lib.base + 8);
    EXPECT_TRUE(rig.log().empty());

    rig.fail_once(6, lib.alarm_info_register, 4);
    TarvixAlarmInfo failing{0x01, {}, 0x01, 0xEE};
    EXPECT_EQ(lib.set_info(rig.handle, &failing), lib.base + 0x84);
    EXPECT_EQ(failing.result, 0);
}

// The name function makes the cases end in AI and RTD instead of an index. GoogleTest requires
// such names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Libraries, AlarmLimits, ::testing::ValuesIn(kLibraries),
                         [](const auto& info) { return std::string(info.param.name); });

// Channel 3 is the last RTD channel and uses registers 15 + 6 = 21 and 14 + 6 = 20.
TEST(AlarmLimitsRtd, RtdRangesSendWholeDegrees) {
    Rig rig(7341);
    Orvam_SetCachedValue(rig.handle, 35, 33);
    EXPECT_EQ(RTD_SetAlarmLimits(rig.handle, 3, 85.7, -20.2, 3), TARVIX_BASE_RTD);
    EXPECT_EQ(rig.holding(21), 85);
    EXPECT_EQ(rig.holding(20), static_cast<uint16_t>(-20));
}

}  // namespace
}  // namespace tarvix::test
