// Digital I/O counters and pulse outputs against a simulated 7386.
#include "rig.h"
#include "tarvix/Tarvix7386r.h"

namespace tarvix::test {
namespace {

constexpr uint32_t kBase = TARVIX_BASE_DIO;
constexpr uint32_t kInvalid = kBase + TARVIX_STATUS_INVALID_ARGUMENT;
// The info structures report per field: this status says that something failed, and after a
// field-by-field call the result bits tell which fields succeeded.
constexpr uint32_t kItemsFailed = kBase + TARVIX_STATUS_ITEMS_FAILED;

TEST(DigitalCounters, ValuesAreHighWordFirst) {
    Rig rig(7386);
    // Counter n fills input registers 2n + 1 and 2n + 2. The halves differ, so swapped words would
    // show: counter 2 reads 0x0002 and 0x0102, giving 0x00020102.
    for (int n = 0; n < 14; ++n) {
        rig.set_input(2 * n + 1, static_cast<uint16_t>(n));
        rig.set_input(2 * n + 2, static_cast<uint16_t>(0x100 + n));
    }
    uint32_t one = 0;
    EXPECT_EQ(DIO_GetCounterValue(rig.handle, 2, &one), kBase);
    EXPECT_EQ(one, 0x00020102u);
    uint32_t all[14] = {};
    // Channel 255 means all fourteen counters, fetched in one request of 28 registers, so the
    // buffer must hold 14 values.
    EXPECT_EQ(DIO_GetCounterValue(rig.handle, 255, all), kBase);
    for (uint32_t n = 0; n < 14; ++n) EXPECT_EQ(all[n], n << 16 | (0x100 + n));
    EXPECT_EQ(rig.log(), (std::vector<Request>{req(4, 5, 2), req(4, 1, 28)}));
}

TEST(DigitalCounters, ForeignChannelsAndNullBuffersAreRefused) {
    Rig rig(7386);
    uint32_t values[14] = {};
    // Counters run from 0 to 13 and pulse outputs from 0 to 7. A channel outside them is refused
    // before a request is sent, whereas DIO_SetDO leaves that to the module.
    EXPECT_EQ(DIO_GetCounterValue(rig.handle, 14, values), kInvalid);
    EXPECT_EQ(DIO_GetCounterValue(rig.handle, 254, values), kInvalid);
    EXPECT_EQ(DIO_GetCounterValue(rig.handle, 0, nullptr), kInvalid);
    EXPECT_EQ(DIO_GetPulseOutputCount(rig.handle, 8, values), kInvalid);
    EXPECT_EQ(DIO_GetPulseOutputCount(rig.handle, 255, nullptr), kInvalid);
    EXPECT_EQ(DIO_SetPulseOutputCount(rig.handle, 8, 1), kInvalid);
    EXPECT_EQ(DIO_SetPulseFreq(rig.handle, 8, 0, 1), kInvalid);
    EXPECT_EQ(DIO_GetPulseFreq(rig.handle, 0, nullptr), kInvalid);
    EXPECT_EQ(DIO_GetCounterInfo(rig.handle, nullptr), kInvalid);
    EXPECT_EQ(DIO_SetCounterInfo(rig.handle, nullptr), kInvalid);
    EXPECT_EQ(DIO_GetPulseInfo(rig.handle, nullptr), kInvalid);
    EXPECT_EQ(DIO_SetPulseInfo(rig.handle, nullptr), kInvalid);
    // The third argument picks the part to write, 0, 1 or 2. Another value has its own status,
    // distinct from a bad channel.
    EXPECT_EQ(DIO_SetPulseFreq(rig.handle, 0, 3, 1), kBase + TARVIX_STATUS_NOTHING_CHOSEN);
    EXPECT_TRUE(rig.log().empty());
}

TEST(DigitalCounterInfo, ReadSkipsTheModeWordAndWritesGoOnAfterAFailure) {
    Rig rig(7386);
    // Each register holds 0x1000 plus its own number, so a stored value tells which register it
    // came from.
    for (int reg = 9; reg <= 15; ++reg) rig.set_holding(reg, static_cast<uint16_t>(0x1000 + reg));
    TarvixCounterInfo info{.settings = {}, .request = 0x3F, .result = 0x3F};
    EXPECT_EQ(DIO_GetCounterInfo(rig.handle, &info), kBase);
    // Register 12 is the input mode word that DIO_SetDIMode writes. The block read covers it, but
    // settings[3] must come from register 13, or the last three fields would shift by one.
    const uint16_t expected[] = {0x1009, 0x100A, 0x100B, 0x100D, 0x100E, 0x100F};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(info.settings[i], expected[i]);
    EXPECT_EQ(info.request, 0x3F);
    EXPECT_EQ(info.result, 0x3F);
    EXPECT_EQ(rig.log(), std::vector<Request>{req(3, 9, 7)});

    rig.sim.clear_log();
    // Request 0xC5 has bits 0, 2, 6 and 7 set. Only six fields exist, so bits 6 and 7 are ignored
    // and settings 0 and 2 go to registers 9 and 11. Both are cut to fourteen channel bits: 0xC003
    // becomes 0x0003.
    info = TarvixCounterInfo{.settings = {0xFFFF, 2, 0xC003, 4, 5, 6}, .request = 0xC5, .result = 0};
    rig.fail_once(6, 9, 4);
    EXPECT_EQ(DIO_SetCounterInfo(rig.handle, &info), kItemsFailed);
    // The write to register 9 failed but register 11 was still tried, so only bit 2 is reported.
    EXPECT_EQ(info.result, 0x04);
    EXPECT_EQ(rig.log(), (std::vector<Request>{req(6, 9, 1, {0x3FFF}), req(6, 11, 1, {0x0003})}));

    rig.sim.clear_log();
    info.request = 0x08;
    EXPECT_EQ(DIO_SetCounterInfo(rig.handle, &info), kBase);
    EXPECT_EQ(info.result, 0x08);
    EXPECT_EQ(rig.log(), std::vector<Request>{req(6, 13, 1, {4})});
}

TEST(DigitalPulseInfo, AllFieldsComeFromTwoBlockReads) {
    Rig rig(7386);
    const uint16_t words[] = {0x11, 0x22, 0x33};
    for (int i = 0; i < 3; ++i) rig.set_holding(16 + i, words[i]);
    rig.set_holding(7, 0x0081);
    rig.set_holding(8, 0x0042);
    // Request 255 selects the block reads rather than single fields. On that path result is
    // cleared even on success, so the return value alone tells the outcome.
    TarvixPulseInfo info{.settings = {}, .power_on = 0, .safety = 0, .request = 255, .result = 0x1F};
    EXPECT_EQ(DIO_GetPulseInfo(rig.handle, &info), kBase);
    EXPECT_EQ(info.settings[2], 0x33);
    EXPECT_EQ(info.power_on, 0x0081);
    EXPECT_EQ(info.safety, 0x0042);
    EXPECT_EQ(info.result, 0);
    EXPECT_EQ(rig.log(), (std::vector<Request>{req(3, 16, 3), req(3, 7, 2)}));

    rig.sim.clear_log();
    rig.fail_once(3, 16, 4);
    info = TarvixPulseInfo{.settings = {9, 9, 9}, .power_on = 9, .safety = 9, .request = 255, .result = 0};
    EXPECT_EQ(DIO_GetPulseInfo(rig.handle, &info), kItemsFailed);
    EXPECT_EQ(info.settings[0], 9);
    EXPECT_EQ(info.power_on, 9);
    EXPECT_EQ(rig.log(), std::vector<Request>{req(3, 16, 3)});  // no second read
}

TEST(DigitalPulseInfo, ChosenFieldsOneByOne) {
    Rig rig(7386);
    rig.set_holding(17, 0x0077);
    rig.set_holding(8, 0x00F0);
    // Request 0x12 is bits 1 and 4: settings[1] from register 17 and safety from register 8.
    TarvixPulseInfo info{.settings = {1, 2, 3}, .power_on = 4, .safety = 5, .request = 0x12, .result = 0};
    rig.fail_once(3, 8, 4);
    EXPECT_EQ(DIO_GetPulseInfo(rig.handle, &info), kItemsFailed);
    EXPECT_EQ(info.result, 0x02);
    EXPECT_EQ(info.settings[1], 0x77);
    EXPECT_EQ(info.safety, 5);
    // The retry uses the same structure. The result bits are built anew, and safety, which kept
    // its old 5 after the failure, is now filled.
    EXPECT_EQ(DIO_GetPulseInfo(rig.handle, &info), kBase);
    EXPECT_EQ(info.result, 0x12);
    EXPECT_EQ(info.safety, 0xF0);

    rig.sim.clear_log();
    // Request 0x0D chooses settings 0 and 2 and, with bit 3, the power-on field.
    info =
        TarvixPulseInfo{.settings = {0x1234, 0, 0x0155}, .power_on = 0x1111, .safety = 0, .request = 0x0D, .result = 0};
    EXPECT_EQ(DIO_SetPulseInfo(rig.handle, &info), kBase);
    EXPECT_EQ(info.result, 0x0D);
    // Settings go as their low byte; the power-on field sends the command whatever it holds.
    EXPECT_EQ(rig.log(), (std::vector<Request>{req(6, 16, 1, {0x34}), req(6, 18, 1, {0x55}), req(6, 7, 1, {0xFF00})}));
}

TEST(DigitalPulseOutputs, CountsAreWrittenHighHalfFirstAndStopAtAFailure) {
    Rig rig(7386);
    // Channel n uses registers 19 + 2n and 20 + 2n, so channel 1 writes 0x0001 to 21 and 0x2345 to
    // 22.
    EXPECT_EQ(DIO_SetPulseOutputCount(rig.handle, 1, 0x00012345), kBase);
    EXPECT_EQ(rig.log(), (std::vector<Request>{req(6, 21, 1, {0x0001}), req(6, 22, 1, {0x2345})}));
    uint32_t one = 0, all[8] = {};
    EXPECT_EQ(DIO_GetPulseOutputCount(rig.handle, 1, &one), kBase);
    EXPECT_EQ(one, 0x00012345u);
    EXPECT_EQ(DIO_GetPulseOutputCount(rig.handle, 255, all), kBase);
    EXPECT_EQ(all[1], 0x00012345u);
    EXPECT_EQ(rig.log().back(), req(3, 19, 16));

    rig.sim.clear_log();
    // Channel 7 lies at 33 and 34. A failed high half ends the call after one request, so the low
    // half is never sent alone.
    rig.fail_once(6, 33, 4);
    EXPECT_EQ(DIO_SetPulseOutputCount(rig.handle, 7, 0xAAAABBBB), kBase + 0x84);
    EXPECT_EQ(rig.log().size(), 1u);
    rig.fail_once(6, 34, 4);
    EXPECT_EQ(DIO_SetPulseOutputCount(rig.handle, 7, 0xAAAABBBB), kBase + 0x84);
    EXPECT_EQ(rig.holding(33), 0xAAAA);  // the high half stays written
}

TEST(DigitalPulseTiming, HalvesLieInTwoBlocksOfEight) {
    Rig rig(7386);
    // Low halves lie in registers 35 to 42 and high halves in 43 to 50, unlike the counts, whose
    // two halves are neighbours.
    rig.set_holding(35, 16);
    rig.set_holding(43, 32);
    uint32_t values[8] = {};
    // The channel argument does not narrow this read: even with 99 all eight values are fetched,
    // so the buffer must always hold eight.
    EXPECT_EQ(DIO_GetPulseFreq(rig.handle, 99, values), kBase);
    EXPECT_EQ(values[0], 32u * 65536u + 16u);
    EXPECT_EQ(rig.log(), std::vector<Request>{req(3, 35, 16)});

    rig.sim.clear_log();
    // Part 0 writes only the low block and part 1 only the high block, and both send the low word
    // of the value, here 7. Part 2 splits the value, low half first: 7 to register 38, then 5 to
    // 46.
    EXPECT_EQ(DIO_SetPulseFreq(rig.handle, 2, 0, 0x00050007), kBase);
    EXPECT_EQ(DIO_SetPulseFreq(rig.handle, 2, 1, 0x00050007), kBase);
    EXPECT_EQ(DIO_SetPulseFreq(rig.handle, 3, 2, 0x00050007), kBase);
    EXPECT_EQ(rig.log(),
              (std::vector<Request>{req(6, 37, 1, {7}), req(6, 45, 1, {7}), req(6, 38, 1, {7}), req(6, 46, 1, {5})}));
    rig.sim.clear_log();
    // With part 2, a failure at channel 1's low register 36 must keep the high register 44 from
    // being written.
    rig.fail_once(6, 36, 4);
    EXPECT_EQ(DIO_SetPulseFreq(rig.handle, 1, 2, 0x00050007), kBase + 0x84);
    EXPECT_EQ(rig.log().size(), 1u);
}

}  // namespace
}  // namespace tarvix::test
