// Ranges, readings and channel states of the three input module libraries.
#include <string>

#include "rig.h"
#include "tarvix/Tarvix7341r.h"
#include "tarvix/Tarvix7362r.h"
#include "tarvix/Tarvix7373r.h"

namespace tarvix::test {
namespace {

// Range functions of the three libraries report through this shared base, while their other
// functions use the library's own.
constexpr uint32_t kRangeBase = TARVIX_BASE_INPUT_RANGE;

struct InputLibrary {
    const char* name;
    int model;
    uint32_t base;
    int channels;
    // A set bit in this register switches a channel off, the opposite sense of the mask get_status
    // returns.
    int disable_register;
    uint8_t channel_bits;
    uint8_t some_range;   // a code the module offers
    double some_divisor;  // its reading divisor
    uint8_t other_range;
    double other_divisor;
    uint32_t (*get_range)(uint32_t, uint8_t*);
    uint32_t (*set_range)(uint32_t, uint32_t);
    uint32_t (*get_ai)(uint32_t, uint32_t, double*);
    uint32_t (*get_status)(uint32_t, uint8_t*);
    uint32_t (*set_status)(uint32_t, uint32_t, uint32_t);
};

void PrintTo(const InputLibrary& lib, std::ostream* os) { *os << lib.name; }

// The rows are filled by position, so their order must follow the struct's fields; two swapped
// numbers could still compile.
const InputLibrary kLibraries[] = {
    {"TC", 7373, TARVIX_BASE_TC, 8, 30, 0xFF, 16, 10, 5, 1000, TC_GetInputRange, TC_SetInputRange, TC_GetAI,
     TC_GetChannelStatus, TC_SetChannelStatus},
    {"AI", 7362, TARVIX_BASE_AI, 8, 30, 0xFF, 8, 1000, 11, 10, AI_GetInputRange, AI_SetInputRange, AI_GetAI,
     AI_GetChannelStatus, AI_SetChannelStatus},
    {"RTD", 7341, TARVIX_BASE_RTD, 4, 22, 0x0F, 32, 10, 40, 10, RTD_GetInputRange, RTD_SetInputRange, RTD_GetAI,
     RTD_GetChannelStatus, RTD_SetChannelStatus},
};

class InputModules : public ::testing::TestWithParam<InputLibrary> {
protected:
    const InputLibrary& lib = GetParam();
    // Looks up key 35 in the handle's cache, so a test can tell the cached code from the one in
    // register 11.
    uint32_t cached_range(uint32_t handle) {
        uint32_t value = 0;
        Orvam_GetCachedValue(handle, 35, &value);
        return value;
    }
};

TEST_P(InputModules, RangeReadsAndWritesRegisterElevenAndCacheTheCode) {
    Rig rig(lib.model);
    rig.set_holding(11, lib.other_range);
    EXPECT_EQ(lib.get_range(rig.handle, nullptr), kRangeBase);  // cached even without a pointer
    EXPECT_EQ(cached_range(rig.handle), lib.other_range);
    uint8_t code = 0;
    EXPECT_EQ(lib.get_range(rig.handle, &code), kRangeBase);
    EXPECT_EQ(code, lib.other_range);
    EXPECT_EQ(lib.set_range(rig.handle, 0x100u | lib.some_range), kRangeBase);
    EXPECT_EQ(rig.holding(11), lib.some_range);
    EXPECT_EQ(cached_range(rig.handle), lib.some_range);
    EXPECT_EQ(rig.log().back(), req(6, 11, 1, {lib.some_range}));
}

TEST_P(InputModules, RangeTheModuleRefusesLeavesTheCacheAsItWas) {
    Rig rig(lib.model);
    ASSERT_EQ(lib.set_range(rig.handle, lib.some_range), kRangeBase);
    // The cache takes a new code after the module has accepted it. Exception 3 comes back as 0x80
    // + 3 on the range base.
    EXPECT_EQ(lib.set_range(rig.handle, 0x6F), kRangeBase + 0x83);  // offered by no module
    EXPECT_EQ(cached_range(rig.handle), lib.some_range);
    rig.fail_once(3, 11, 4);
    uint8_t code = 0x55;
    EXPECT_EQ(lib.get_range(rig.handle, &code), kRangeBase + 0x84);
    EXPECT_EQ(code, 0x55);
    EXPECT_EQ(cached_range(rig.handle), lib.some_range);
}

// The empty cache costs the first call a read of register 11; its code then serves the later
// calls. Channel 1 is input register 2, and for TC -2345 / 10 gives -234.5.
TEST_P(InputModules, FirstReadingLooksUpTheRangeThenOnlyChannelsAreRead) {
    Rig rig(lib.model);
    rig.set_holding(11, lib.some_range);
    rig.set_input(2, static_cast<uint16_t>(-2345));
    double value = 0;
    EXPECT_EQ(lib.get_ai(rig.handle, 1, &value), lib.base);
    EXPECT_DOUBLE_EQ(value, -2345 / lib.some_divisor);
    EXPECT_EQ(lib.get_ai(rig.handle, 1, &value), lib.base);
    EXPECT_EQ(lib.get_ai(rig.handle, 1, nullptr), lib.base);  // still read, nothing stored
    EXPECT_EQ(rig.log(), (std::vector<Request>{req(3, 11, 1), req(4, 2, 1), req(4, 2, 1), req(4, 2, 1)}));
}

TEST_P(InputModules, ChannelAllIsOneBlockReadScaledByTheCachedRange) {
    Rig rig(lib.model);
    ASSERT_EQ(lib.set_range(rig.handle, lib.other_range), kRangeBase);
    for (int c = 0; c < lib.channels; ++c) rig.set_input(c + 1, static_cast<uint16_t>(1000 * c - 1500));
    rig.sim.clear_log();
    // Eight channels at most, plus one element that must keep its -99. For RTD the guard is
    // values[4].
    double values[9];
    for (double& v : values) v = -99;
    EXPECT_EQ(lib.get_ai(rig.handle, 255, values), lib.base);
    for (int c = 0; c < lib.channels; ++c) EXPECT_DOUBLE_EQ(values[c], (1000 * c - 1500) / lib.other_divisor) << c;
    EXPECT_EQ(values[lib.channels], -99);
    EXPECT_EQ(rig.log(), std::vector<Request>{req(4, 1, lib.channels)});
}

TEST_P(InputModules, ChannelNumbersOfReadingsReachTheModuleAsTheyAre) {
    Rig rig(lib.model);
    // Fills the cache so that no range lookup appears in the log. Then 0x109 becomes channel 9,
    // which is input register 10, and the module's exception 2 returns as 0x82.
    Orvam_SetCachedValue(rig.handle, 35, lib.some_range);
    double value = 7;
    // Channel 0x109: only the low byte counts, and 9 is beyond every module.
    EXPECT_EQ(lib.get_ai(rig.handle, 0x109, &value), lib.base + 0x82);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(rig.log(), std::vector<Request>{req(4, 10, 1)});
}

TEST_P(InputModules, FailedRangeLookupOrChannelReadStoresNothing) {
    Rig rig(lib.model);
    rig.fail_once(3, 11, 4);
    double value = 7;
    EXPECT_EQ(lib.get_ai(rig.handle, 0, &value), lib.base + 0x84);  // the module's base, not the range base
    EXPECT_EQ(rig.log().size(), 1u);
    EXPECT_EQ(cached_range(rig.handle), ORVAM_CACHE_EMPTY);
    // The failure set up above is used up, so this call gets the range and fails at the channel
    // instead.
    rig.fail_once(4, 1, 4);
    EXPECT_EQ(lib.get_ai(rig.handle, 0, &value), lib.base + 0x84);
    EXPECT_EQ(value, 7);
}

TEST_P(InputModules, EnableMaskIsTheComplementOfTheDisableRegister) {
    Rig rig(lib.model);
    rig.set_holding(lib.disable_register, 0x00A5);
    uint8_t mask = 0;
    EXPECT_EQ(lib.get_status(rig.handle, &mask), lib.base);
    // 0xA5 inverted is 0x5A; RTD keeps the low four bits, 0x0A.
    EXPECT_EQ(mask, static_cast<uint8_t>(~0xA5 & lib.channel_bits));
    EXPECT_EQ(lib.get_status(rig.handle, nullptr), lib.base);
    EXPECT_EQ(rig.log().size(), 2u);
}

// Switching is a read, a change of one bit and a write. Channel 3 on clears bit 3, so 0xFF becomes
// 0xF7; a flag of 2 also means on, and for channel 1 it gives 0xF5.
TEST_P(InputModules, SwitchingOneChannelKeepsTheOthers) {
    Rig rig(lib.model);
    rig.set_holding(lib.disable_register, 0x00FF);
    EXPECT_EQ(lib.set_status(rig.handle, 3, 1), lib.base);
    EXPECT_EQ(rig.holding(lib.disable_register), 0x00F7);
    uint8_t mask = 0;
    lib.get_status(rig.handle, &mask);
    EXPECT_EQ(mask, 0x08);
    EXPECT_EQ(lib.set_status(rig.handle, 0x100, 0x100), lib.base);  // channel 0, flag's low byte 0: off
    EXPECT_EQ(rig.holding(lib.disable_register), 0x00F7);
    EXPECT_EQ(lib.set_status(rig.handle, 2, 0), lib.base);
    EXPECT_EQ(rig.holding(lib.disable_register), 0x00F7);
    EXPECT_EQ(lib.set_status(rig.handle, 1, 2), lib.base);
    EXPECT_EQ(rig.holding(lib.disable_register), 0x00F5);
}

// With channel 255 the value is the disable mask itself, so a set bit means off, unlike the flag
// for one channel. 0xFFC3 is cut to 0xC3, or 0x03 for RTD, and get_status then returns 0x3C or
// 0x0C.
TEST_P(InputModules, ChannelAllWritesTheDisableMaskWithoutReading) {
    Rig rig(lib.model);
    EXPECT_EQ(lib.set_status(rig.handle, 255, 0xFFC3), lib.base);
    uint16_t written = 0xC3 & lib.channel_bits;
    EXPECT_EQ(rig.log(), std::vector<Request>{req(6, lib.disable_register, 1, {written})});
    uint8_t mask = 0;
    lib.get_status(rig.handle, &mask);
    EXPECT_EQ(mask, static_cast<uint8_t>(~0xC3 & lib.channel_bits));
}

// The mask has eight bits, so channel 7 is the last that fits, and 255 stands for the whole mask.
// The limit is the mask's width, not the module's channel count.
TEST_P(InputModules, ChannelsThatWouldLeaveTheMaskAreRefused) {
    Rig rig(lib.model);
    for (uint32_t channel : {8u, 9u, 100u, 254u})
        EXPECT_EQ(lib.set_status(rig.handle, channel, 1), lib.base + 8) << channel;
    EXPECT_TRUE(rig.log().empty());
}

// Without the old mask the other channels' bits are unknown, so the call must stop after its one
// request.
TEST_P(InputModules, FailedMaskReadWritesNothing) {
    Rig rig(lib.model);
    rig.fail_once(3, lib.disable_register, 2);
    EXPECT_EQ(lib.set_status(rig.handle, 1, 1), lib.base + 0x82);
    EXPECT_EQ(rig.log().size(), 1u);
}

TEST_P(InputModules, ReleasedHandleIsRefusedByEveryFunction) {
    uint32_t handle = 0;
    {
        // The rig lives in this inner block so that its end releases the handle; just the number
        // is carried out.
        Rig rig(lib.model);
        handle = rig.handle;
    }
    double value = 0;
    uint8_t byte = 0;
    EXPECT_EQ(lib.get_range(handle, &byte), kRangeBase + 0x10);
    EXPECT_EQ(lib.set_range(handle, lib.some_range), kRangeBase + 0x10);
    EXPECT_EQ(lib.get_ai(handle, 0, &value), lib.base + 0x10);
    EXPECT_EQ(lib.get_status(handle, &byte), lib.base + 0x10);
    EXPECT_EQ(lib.set_status(handle, 1, 1), lib.base + 0x10);
}

// The name becomes part of each test's name, so it must be unique in the table and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Libraries, InputModules, ::testing::ValuesIn(kLibraries),
                         [](const auto& info) { return std::string(info.param.name); });

// RTD has four channels but eight mask bits. Switching one channel leaves bits 4 to 7 as they
// were, so channel 2 off turns 0xF0 into 0xF4.
TEST(RtdChannels, BitsWithoutAChannelAreKeptAndCanBeSwitched) {
    Rig rig(7341);
    rig.set_holding(22, 0x00F0);
    EXPECT_EQ(RTD_SetChannelStatus(rig.handle, 2, 0), TARVIX_BASE_RTD);
    EXPECT_EQ(rig.holding(22), 0x00F4);
    rig.set_holding(22, 0x0005);
    uint8_t mask = 0;
    RTD_GetChannelStatus(rig.handle, &mask);
    EXPECT_EQ(mask, 0x0A);
    EXPECT_EQ(RTD_SetChannelStatus(rig.handle, 6, 0), TARVIX_BASE_RTD);  // bit 6 belongs to no channel
    EXPECT_EQ(rig.holding(22), 0x0045);
    // Writing the whole mask keeps the channel bits alone: 0xF3 becomes 0x03, and bit 6, set just
    // before, is cleared.
    EXPECT_EQ(RTD_SetChannelStatus(rig.handle, 255, 0xF3), TARVIX_BASE_RTD);
    EXPECT_EQ(rig.holding(22), 0x0003);
}

}  // namespace
}  // namespace tarvix::test
