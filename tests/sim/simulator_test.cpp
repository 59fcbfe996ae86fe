// The simulated modules behave as the modules they play, read through the kit.
#include <algorithm>
#include <thread>

#include "rig.h"
#include "tarvix/Tarvix7341r.h"
#include "tarvix/Tarvix7362r.h"
#include "tarvix/Tarvix7373r.h"

namespace tarvix::test {
namespace {

TEST(Simulator, RangeRegisterTakesOnlyTheCodesItsModuleOffers) {
    struct Model {
        int model;
        std::vector<int> offered;
    } models[] = {
        {7373, {0, 1, 2, 3, 4, 5, 6, 14, 15, 16, 17, 18, 19, 20, 21, 22}},
        {7362, {8, 9, 10, 11, 12, 13}},
        {7341, {32, 33, 34, 35, 36, 37, 38, 39, 40}},
    };
    for (const Model& m : models) {
        Rig rig(m.model);
        // Trying all 256 codes shows that those between and beyond the offered ones are refused
        // too. The refusal 0x83 carries exception 3, an illegal value, as the register itself is
        // writable.
        for (int code = 0; code < 256; ++code) {
            bool offered = std::find(m.offered.begin(), m.offered.end(), code) != m.offered.end();
            auto word = static_cast<uint16_t>(code);
            EXPECT_EQ(SYS_WriteModuleValues(rig.handle, 11, &word, 1, 1, 0), offered ? 0u : 0x83u)
                << m.model << " code " << code;
        }
    }
}

TEST(Simulator, LiveReadingsArePlausibleForTheRangeInForce) {
    Rig tc(7373, true);
    double values[8] = {};
    // Channel 255 asks for all eight channels in one call.
    ASSERT_EQ(TC_GetAI(tc.handle, 255, values), TARVIX_BASE_TC);  // T type at room temperature
    for (double v : values) EXPECT_NEAR(v, 21.5, 1.5);
    uint16_t counts[8] = {};
    ASSERT_EQ(SYS_ReadModuleValues(tc.handle, ORVAM_AREA_INPUT_REGISTERS, 1, counts, 8, 8), 0u);
    // The raw registers hold tenths of a degree, so 21.5 reads as 215 and the tolerance of 1.5
    // becomes 15. The cast to a signed type keeps a temperature below zero from looking like a
    // huge count.
    for (uint16_t c : counts) EXPECT_NEAR(static_cast<int16_t>(c), 215, 15);
    ASSERT_EQ(TC_SetInputRange(tc.handle, 5), TARVIX_BASE_INPUT_RANGE);  // +/-2.5 V
    ASSERT_EQ(TC_GetAI(tc.handle, 255, values), TARVIX_BASE_TC);
    // Zero is ruled out as well as the limits, because a channel that delivers nothing would
    // otherwise pass as being in range.
    for (double v : values) EXPECT_TRUE(v > -2.5 && v < 2.5 && v != 0) << v;

    Rig ai(7362, true);
    ASSERT_EQ(AI_SetInputRange(ai.handle, 11), TARVIX_BASE_INPUT_RANGE);  // +/-500 mV
    ASSERT_EQ(AI_GetAI(ai.handle, 255, values), TARVIX_BASE_AI);
    for (double v : values) EXPECT_TRUE(v > -500 && v < 500 && v != 0) << v;

    Rig rtd(7341, true);
    ASSERT_EQ(RTD_GetAI(rtd.handle, 255, values), TARVIX_BASE_RTD);
    // This module has four channels, so only the first four elements are checked.
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(values[c], 23.5, 2.0);
}

TEST(Simulator, DisabledChannelsReadZero) {
    Rig rig(7362, true);
    // A set bit disables its channel: 0x05 has bits 0 and 2 set, which silences channels 0 and 2
    // and leaves channel 1 reading.
    ASSERT_EQ(AI_SetChannelStatus(rig.handle, 255, 0x05), TARVIX_BASE_AI);
    double values[8] = {};
    ASSERT_EQ(AI_GetAI(rig.handle, 255, values), TARVIX_BASE_AI);
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[2], 0);
    EXPECT_NE(values[1], 0);
}

TEST(Simulator, ColdJunctionFollowsTheOffset) {
    Rig rig(7373, true);
    double celsius = 0;
    ASSERT_EQ(TC_GetCJCValue(rig.handle, &celsius), TARVIX_BASE_TC);
    EXPECT_NEAR(celsius, 25.0, 0.5);
    ASSERT_EQ(TC_SetCJCOffset(rig.handle, -3.0), TARVIX_BASE_TC);
    ASSERT_EQ(TC_GetCJCValue(rig.handle, &celsius), TARVIX_BASE_TC);
    // An offset of -3.0 moves 25.0 to 22.0. The two tolerance bands, 24.5 to 25.5 and 21.5 to
    // 22.5, do not overlap, so jitter alone cannot pass for the offset.
    EXPECT_NEAR(celsius, 22.0, 0.5);
    EXPECT_EQ(TC_CalibrateCJC(rig.handle), TARVIX_BASE_TC);
}

TEST(Simulator, RegistersOutsideTheMapOrReadOnlyAnswerIllegalAddress) {
    Rig rig(7341);
    uint16_t words[4] = {1, 2, 3, 4};
    // Two registers from 4 reach into 5, which does not exist here, and one bad register refuses
    // the whole read.
    EXPECT_EQ(SYS_ReadModuleValues(rig.handle, ORVAM_AREA_INPUT_REGISTERS, 4, words, 2, 2), 0x82u);  // 5th channel
    EXPECT_EQ(SYS_WriteModuleValues(rig.handle, 4, words, 1, 1, 0), 0x82u);                          // firmware
    EXPECT_EQ(SYS_ReadModuleValues(rig.handle, ORVAM_AREA_HOLDING_REGISTERS, 24, words, 1, 1), 0x82u);
    uint8_t bits = 0;
    EXPECT_EQ(SYS_ReadDiscreteModuleValues(rig.handle, ORVAM_AREA_COILS, 1, &bits, 1, 1), 0x82u);
    words[0] = 0x1234;
    // The answer is 0x83 and not 0x82: the address accepts writes, but not this value. The model
    // code read back next shows that nothing was stored.
    EXPECT_EQ(SYS_WriteModuleValues(rig.handle, 5, words, 1, 1, 0), 0x83u);  // only the restore command
    EXPECT_EQ(rig.holding(5), 0x7341);
}

TEST(Simulator, ServesSeveralClientsAtOnce) {
    Rig rig(7373);
    Fault slow;
    slow.kind = FaultKind::Delay;
    slow.function = 3;
    slow.first = slow.last = 4;
    // The delay applies only to function 3 on register 4, the read that the stalled thread makes.
    slow.delay = std::chrono::milliseconds(400);
    rig.sim.add_fault(slow);
    uint32_t other = 0;
    ASSERT_EQ(SYS_Install(&other, rig.address.c_str()), 0u);
    std::thread stalled([&] {
        uint16_t word = 0;
        SYS_ReadModuleValues(rig.handle, ORVAM_AREA_HOLDING_REGISTERS, 4, &word, 1, 1);
    });
    // Gives the stalled read time to reach the module first. Otherwise the timed call could finish
    // before anything was being delayed, and prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto start = std::chrono::steady_clock::now();
    char name[8] = {};
    EXPECT_EQ(SYS_GetModuleName(other, name, sizeof name), 0u);
    // About 350 ms of the delay are left when the clock starts, so a module that served its
    // clients one after another would overrun the 300 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    // The thread uses the rig by reference, so it has to end before the rig goes out of scope.
    stalled.join();
    SYS_Release(other);
}

}  // namespace
}  // namespace tarvix::test
