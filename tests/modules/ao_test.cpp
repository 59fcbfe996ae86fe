// Analog output library against a simulated 7319: outputs, configuration, power-on values.
#include <cmath>
#include <limits>

#include "rig.h"
#include "tarvix/Tarvix7319r.h"

namespace tarvix::test {
namespace {

// The library adds its base to each status, so kBase alone is success and a failure is kBase plus
// a code.
constexpr uint32_t kBase = TARVIX_BASE_AO;
constexpr uint32_t kInvalid = kBase + TARVIX_STATUS_INVALID_ARGUMENT;

struct OutputCase {
    double value;
    uint16_t count;  // register 23 + c: value x 1000, halves away from zero, signed 16-bit
};

TEST(AnalogOutputs, ValuesGoOutAsRoundedThousandths) {
    // clang-format off
    const OutputCase cases[] = {
        {.value = 10.0, .count = 10000},          {.value = 0.0625, .count = 63},
        {.value = -0.0625, .count = 0xFFC1},      {.value = -2.5, .count = 0xF63C},
        {.value = 32.767, .count = 0x7FFF},       {.value = -32.768, .count = 0x8000},
        {.value = 0.0004, .count = 0},            {.value = -1.5, .count = 0xFA24},
    };
    // clang-format on
    Rig rig(7319);
    for (const OutputCase& c : cases) {
        rig.sim.clear_log();
        EXPECT_EQ(AO_SetAO(rig.handle, 2, c.value), kBase) << c.value;
        EXPECT_EQ(rig.log(), std::vector<Request>{req(6, 25, 1, {c.count})}) << c.value;
    }
}

TEST(AnalogOutputs, WrappedValuesAndForeignChannelsAreRefusedWithoutATransfer) {
    Rig rig(7319);
    // 40 V would otherwise leave as -25.536 V; channel 4 would write register 27, 255 register 278.
    const double values[] = {32.7685,
                             -32.769,
                             40.0,
                             std::nan(""),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (double v : values) EXPECT_EQ(AO_SetAO(rig.handle, 0, v), kInvalid) << v;
    // 0x104 is refused because its low byte is 4. 255 selects all channels when reading but is no
    // valid channel for these two writing calls.
    for (uint32_t channel : {4u, 255u, 0x104u}) {
        EXPECT_EQ(AO_SetAO(rig.handle, channel, 1.0), kInvalid) << channel;
        EXPECT_EQ(AO_SetPowerOnValue(rig.handle, channel), kInvalid) << channel;
    }
    double value = 0;
    uint16_t word = 0;
    EXPECT_EQ(AO_GetAO(rig.handle, 4, &value), kInvalid);
    EXPECT_EQ(AO_GetPowerOnValue(rig.handle, 4, &word), kInvalid);
    EXPECT_EQ(AO_SetConfig(rig.handle, nullptr), kInvalid);
    EXPECT_EQ(AO_GetConfig(rig.handle, nullptr), kInvalid);
    EXPECT_TRUE(rig.log().empty());
    // This call does send something, so it has to come after the check that the log is empty.
    EXPECT_EQ(AO_SetAO(rig.handle, 0x100, 1.0), kBase);  // only the low byte names the channel
}

// Whatever the channel, AO_GetAO reads registers 23 to 26 in one request and picks from the
// result, hence three identical entries in the log. Channel 255 stores all four values, so the
// caller's buffer must have room for four.
TEST(AnalogOutputs, ReadingsComeFromOneBlockOfFour) {
    Rig rig(7319);
    const int16_t counts[] = {1000, -1, -2500, 32767};
    for (int c = 0; c < 4; ++c) rig.set_holding(23 + c, static_cast<uint16_t>(counts[c]));
    double one = 0;
    EXPECT_EQ(AO_GetAO(rig.handle, 2, &one), kBase);
    EXPECT_DOUBLE_EQ(one, -2.5);
    double all[4] = {};
    EXPECT_EQ(AO_GetAO(rig.handle, 255, all), kBase);
    for (int c = 0; c < 4; ++c) EXPECT_DOUBLE_EQ(all[c], counts[c] * 0.001);
    EXPECT_EQ(AO_GetAO(rig.handle, 0, nullptr), kBase);  // the read is still made
    EXPECT_EQ(rig.log(), std::vector<Request>(3, req(3, 23, 4)));

    // A failed read returns the error and leaves the caller's value as it was.
    rig.fail_once(3, 23, 4);
    one = 7;
    EXPECT_EQ(AO_GetAO(rig.handle, 1, &one), kBase + 0x84);
    EXPECT_EQ(one, 7);
}

// Ranges go to register 10 and slew rates to register 9, four bits a channel with channel 0
// lowest: {2, 0, 1, 0x10} packs to 0x0102, as 0x10 loses its upper bits. Bit 0 of request asks for
// the ranges and bit 1 for the slew rates; result uses the same bits for the parts that were
// written.
TEST(AnalogOutputConfig, WritesTheChosenPartsAndReportsWhichArrived) {
    Rig rig(7319);
    TarvixOutputConfig config{.range = {2, 0, 1, 0x10}, .slew_rate = {5, 11, 0, 0}, .request = 1, .result = 0xEE};
    EXPECT_EQ(AO_SetConfig(rig.handle, &config), kBase);
    EXPECT_EQ(config.result, 1);
    EXPECT_EQ(rig.log(), std::vector<Request>{req(6, 10, 1, {0x0102})});  // a code keeps its low four bits

    rig.sim.clear_log();
    // The two writes are independent, so a failed range write does not stop the slew rates. The
    // status then says only that some item failed, not the device's code, and result tells which
    // part arrived.
    rig.fail_once(6, 10, 4);
    config.request = 0xFF;  // bits above 1 are ignored
    EXPECT_EQ(AO_SetConfig(rig.handle, &config), kBase + TARVIX_STATUS_ITEMS_FAILED);
    EXPECT_EQ(config.result, 2);  // the slew rates were still written
    EXPECT_EQ(rig.log(), (std::vector<Request>{req(6, 10, 1, {0x0102}), req(6, 9, 1, {0x00B5})}));

    rig.sim.clear_log();
    // An empty request counts as success, and result is still cleared, so no old bits remain in
    // it.
    config.request = 0;
    EXPECT_EQ(AO_SetConfig(rig.handle, &config), kBase);
    EXPECT_EQ(config.result, 0);
    EXPECT_TRUE(rig.log().empty());
}

// One read of two registers fetches both parts. 0x2101 unpacks from the lowest nibble up to ranges
// 1, 0, 1, 2, and 0x00B5 to slew rates 5, 11, 0, 0.
TEST(AnalogOutputConfig, ReadsBothRegistersAsNibbles) {
    Rig rig(7319);
    rig.set_holding(9, 0x00B5);
    rig.set_holding(10, 0x2101);
    TarvixOutputConfig config{};
    EXPECT_EQ(AO_GetConfig(rig.handle, &config), kBase);
    EXPECT_EQ(rig.log(), std::vector<Request>{req(3, 9, 2)});
    const uint8_t ranges[] = {1, 0, 1, 2}, slews[] = {5, 11, 0, 0};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(config.range[c], ranges[c]);
        EXPECT_EQ(config.slew_rate[c], slews[c]);
    }
    EXPECT_EQ(config.result, 3);

    // On failure only result changes, to 0. The configuration and the request keep what the caller
    // had in them, so result has to be checked before the other fields are used.
    rig.fail_once(3, 9, 4);
    TarvixOutputConfig untouched{.range = {9, 9, 9, 9}, .slew_rate = {9, 9, 9, 9}, .request = 3, .result = 3};
    EXPECT_EQ(AO_GetConfig(rig.handle, &untouched), kBase + TARVIX_STATUS_ITEMS_FAILED);
    EXPECT_EQ(untouched.range[0], 9);
    EXPECT_EQ(untouched.slew_rate[3], 9);
    EXPECT_EQ(untouched.request, 3);
    EXPECT_EQ(untouched.result, 0);
}

// Setting takes no value: it writes the command word 0xFF00 to register 11 plus the channel, here
// 12. Reading the same registers gives their words back unscaled.
TEST(AnalogPowerOn, CommandAndRawWords) {
    Rig rig(7319);
    EXPECT_EQ(AO_SetPowerOnValue(rig.handle, 1), kBase);
    EXPECT_EQ(rig.log(), std::vector<Request>{req(6, 12, 1, {0xFF00})});

    for (int c = 0; c < 4; ++c) rig.set_holding(11 + c, static_cast<uint16_t>(0x1110 + c));
    rig.sim.clear_log();
    uint16_t all[4] = {};
    EXPECT_EQ(AO_GetPowerOnValue(rig.handle, 255, all), kBase);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(all[c], 0x1110 + c);
    uint16_t one[4] = {0, 0xAAAA, 0xAAAA, 0xAAAA};
    // Unlike AO_GetAO, a read for one channel starts at that channel's register, 11 + 2 = 13, yet
    // still asks for four words and keeps only the first.
    EXPECT_EQ(AO_GetPowerOnValue(rig.handle, 2, one), kBase);
    EXPECT_EQ(one[0], 0x1112);
    EXPECT_EQ(one[1], 0xAAAA);  // one channel stores one word
    EXPECT_EQ(rig.log(), (std::vector<Request>{req(3, 11, 4), req(3, 13, 4)}));
}

// The arguments are otherwise valid, so only the handle can cause the refusal. A handle of 0 gets
// the same status as one that has been released.
TEST(AnalogOutputs, AReleasedHandleIsAnErrorNotACrash) {
    Rig rig(7319);
    uint32_t handle = rig.handle;
    ASSERT_EQ(SYS_Release(handle), 0u);
    rig.handle = 0;
    double value = 0;
    EXPECT_EQ(AO_SetAO(handle, 0, 1.0), kBase + ORVAM_INVALID_HANDLE);
    EXPECT_EQ(AO_GetAO(handle, 255, &value), kBase + ORVAM_INVALID_HANDLE);
    EXPECT_EQ(AO_SetAO(0, 0, 1.0), kBase + ORVAM_INVALID_HANDLE);
}

}  // namespace
}  // namespace tarvix::test
