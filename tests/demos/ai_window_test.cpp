// Vek7362: its range list and what its Close leaves on the window.
#include "ai_window.h"
#include "window_rig.h"

namespace tarvix::test {
namespace {

// A set bit turns its channel off, so 0xFE leaves only channel 0 on.
constexpr int kDisableMask = 30;

class AiWindow : public ::testing::Test {
protected:
    AiWindow() {
        rig.set_holding(kRangeCode, 11);
        rig.set_holding(kDisableMask, 0xFE);
        rig.set_input(1, 2500);  // 2.5 V on the 500 mV range, read in millivolts: 250.0
    }
    WindowRig rig{7362, demo::make_vek7362};
};

// The second mask read and the write belong to channel 0's box becoming checked, which sends the
// mask back unchanged. Later ticks skip the masked channels and read input 1 alone.
TEST_F(AiWindow, OpenReadsRangeAndEnabledChannelsOnly) {
    rig.open();
    EXPECT_EQ(rig.requests(), (frame_open() + std::vector{read_holding(kRangeCode), read_holding(kDisableMask),
                                                          read_holding(kDisableMask), write_holding(kDisableMask, 0xFE),
                                                          read_inputs(1)}));
    EXPECT_EQ(rig.list("IR").currentText(), "+/-500mV");
    EXPECT_FALSE(rig.text("Text0").empty());
    rig.tick();
    EXPECT_EQ(rig.requests(), (std::vector{read_inputs(1)}));
}

// Codes 8 and above select item code - 8, so 11 gives 3 and 13 gives 5. The lower codes 0 and 3
// fall back to item 0, and 14, 20 and 255 select nothing (-1).
TEST_F(AiWindow, EachRangeCodeShowsItsItem) {
    struct Case {
        uint16_t code;
        int item;
    } cases[] = {{11, 3}, {3, 0}, {0, 0}, {8, 0}, {13, 5}, {14, -1}, {20, -1}, {255, -1}};
    for (const Case& c : cases) {
        rig.set_holding(kRangeCode, c.code);
        rig.open();
        EXPECT_EQ(rig.list("IR").currentIndex(), c.item) << c.code;
        // Open is disabled while connected, so each case has to close before the next one can
        // open.
        rig.click("Close");
    }
}

TEST_F(AiWindow, UpdateSendsTheChosenItemsCode) {
    rig.open();
    for (auto [item, code] : {std::pair{5, 13}, {0, 8}, {3, 11}}) {
        // Empties the request log, so a write sent by merely choosing an item would fail the
        // comparison below.
        rig.requests();
        rig.choose("IR", item);
        rig.click("UpdateIR");
        EXPECT_EQ(rig.requests(), (std::vector{write_holding(kRangeCode, uint16_t(code))})) << item;
    }
}

TEST_F(AiWindow, CloseLeavesTheLastReadingsGreyed) {
    rig.open();
    const std::string reading = rig.text("Text0");
    rig.click("Close");
    EXPECT_EQ(rig.text("Text0"), reading);
    for (const char* off : {"IR", "UpdateIR", "Check0", "Text0", "Text7"}) EXPECT_FALSE(rig.enabled(off)) << off;
}

// Nothing is opened here: these are the values the window is built with.
TEST_F(AiWindow, StartsWithTheFirstRangeSelected) {
    EXPECT_EQ(rig.window->windowTitle(), "Tarvix 7362 Vek Sample");
    EXPECT_EQ(rig.list("IR").currentText(), "+/-10V");
    EXPECT_EQ(rig.box("Check2").geometry(), QRect(32, 88, 97, 17));
}

TEST_F(AiWindow, Screenshot) {
    rig.sim.set_live(true);
    rig.set_holding(kRangeCode, 8);
    // With no bit set, no channel is disabled in the picture.
    rig.set_holding(kDisableMask, 0);
    rig.open();
    save_screenshot(*rig.window, "Vek7362");
}

}  // namespace
}  // namespace tarvix::test
