// Vek7341: its sensor list, four channel lines and its Close.
#include "rtd_window.h"
#include "window_rig.h"

namespace tarvix::test {
namespace {

// A set bit turns its channel off: 0x05 has bits 0 and 2 set, which leaves channels 1 and 3.
constexpr int kDisableMask = 22;

class RtdWindow : public ::testing::Test {
protected:
    RtdWindow() {
        rig.set_holding(kRangeCode, 36);
        rig.set_holding(kDisableMask, 0x05);  // channels 1 and 3 on
        // Input addresses start at 1, so input 2 is channel 1 and input 4 is channel 3. Values are
        // signed tenths: 215 shows as 21.50 and -50 as -5.00.
        rig.set_input(2, 215);
        rig.set_input(4, static_cast<uint16_t>(-50));
    }
    WindowRig rig{7341, demo::make_vek7341};
};

// The window first reads the mask for itself. Then each of the two boxes that become checked reads
// the mask again and writes it back, unchanged at 0x05, before the enabled inputs are read.
TEST_F(RtdWindow, OpenChecksTheEnabledChannelsAndReadsOnlyThose) {
    rig.open();
    EXPECT_EQ(rig.requests(), (frame_open() + std::vector{read_holding(kRangeCode), read_holding(kDisableMask),
                                                          read_holding(kDisableMask), write_holding(kDisableMask, 0x05),
                                                          read_holding(kDisableMask), write_holding(kDisableMask, 0x05),
                                                          read_inputs(2), read_inputs(4)}));
    EXPECT_EQ(rig.list("IR").currentText(), "Pt : +/- 100 'C a = .003916");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rig.box(qPrintable(QString("Check%1").arg(i))).isChecked(), i % 2 == 1);
    EXPECT_EQ(rig.text("Text1"), "21.50");
    EXPECT_EQ(rig.text("Text3"), "-5.00");
    rig.tick();
    EXPECT_EQ(rig.requests(), (std::vector{read_inputs(2), read_inputs(4)}));
}

// The item is the code - 32, so 36 gives 4 and Update turns it back into 36. 31 and 41 lie just
// outside the list; they select nothing, and Update then sends nothing.
TEST_F(RtdWindow, SensorCodesAndItemsMapBothWays) {
    struct Case {
        uint16_t code;
        int item;
    } cases[] = {{36, 4}, {40, 8}, {32, 0}, {7, -1}, {31, -1}, {41, -1}};
    for (const Case& c : cases) {
        rig.set_holding(kRangeCode, c.code);
        rig.open();
        EXPECT_EQ(rig.list("IR").currentIndex(), c.item) << c.code;
        rig.requests();
        rig.click("UpdateIR");
        if (c.item < 0) EXPECT_TRUE(rig.requests().empty()) << c.code;
        else EXPECT_EQ(rig.requests(), (std::vector{write_holding(kRangeCode, c.code)}));
        rig.click("Close");
    }
    // The last case left code 41 in the module and no selection, so the 40 sent below can come
    // only from the chosen item.
    rig.open();
    rig.requests();
    rig.choose("IR", 8);
    rig.click("UpdateIR");
    EXPECT_EQ(rig.requests(), (std::vector{write_holding(kRangeCode, 40)}));
}

// Unlike the Vek7362 list, this one starts without a selection, and code 7 matches no item, so
// Open leaves it that way.
TEST_F(RtdWindow, UpdateBeforeAnyItemWasSelectedSendsNothing) {
    EXPECT_EQ(rig.list("IR").currentIndex(), -1);
    rig.set_holding(kRangeCode, 7);
    rig.open();
    rig.requests();
    rig.click("UpdateIR");
    EXPECT_TRUE(rig.requests().empty());
}

// The Vek7362 window keeps its last readings instead.
TEST_F(RtdWindow, CloseEmptiesTheChannelTexts) {
    rig.open();
    rig.click("Close");
    for (const char* empty : {"Text1", "Text3"}) EXPECT_EQ(rig.text(empty), "") << empty;
    for (const char* off : {"IR", "UpdateIR", "Check1", "Text3"}) EXPECT_FALSE(rig.enabled(off)) << off;
}

TEST_F(RtdWindow, TheWatchdogGroupSitsInTheSystemGroup) {
    auto& dog = rig.get<QGroupBox>("GroupBox2");
    EXPECT_EQ(dog.parent(), rig.window->system_group());
    EXPECT_EQ(dog.geometry(), QRect(328, 24, 193, 129));
    EXPECT_FALSE(rig.enabled("Text3"));
}

TEST_F(RtdWindow, Screenshot) {
    rig.sim.set_live(true);
    // Replaces the fixture's mask, so the picture shows all four channels enabled.
    rig.set_holding(kDisableMask, 0);
    rig.open();
    save_screenshot(*rig.window, "Vek7341");
}

}  // namespace
}  // namespace tarvix::test
