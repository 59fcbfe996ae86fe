// Vek7373: range list, channel lines and the cold-junction group.
#include "tc_window.h"
#include "window_rig.h"

namespace tarvix::test {
namespace {

// Drives the 7373 window through its own controls and compares the requests that reach a simulated
// module with the texts the window then shows. The fixture fills the simulator's registers; a test
// then opens the window and clicks, types or ticks. Taking the log with rig.requests() also
// empties it, so a test of one action drains it just before, or Open's requests would be counted
// in. Where whole vectors are compared, order and repeats count too.
constexpr int kDisableMask = 30;     // set bit = channel off
constexpr int kCjcTemperature = 32;  // tenths of a degree
constexpr int kCjcCalibrate = 33;
constexpr int kCjcOffset = 34;  // hundredths of a degree

// The channels share one mask register, so switching one reads the mask and writes it back with
// its bit changed: channel 3 off turns 0xF0 into 0xF8.
std::vector<Request> switch_channel(uint16_t disable_mask_after) {
    return {read_holding(kDisableMask), write_holding(kDisableMask, disable_mask_after)};
}

class TcWindow : public ::testing::Test {
protected:
    TcWindow() {
        rig.set_holding(kRangeCode, 15);
        rig.set_holding(kDisableMask, 0xFA);  // channels 0 and 2 on
        // Input register n + 1 holds channel n in tenths of a degree, so 215 shows as 21.50. A
        // negative reading is stored as 16-bit two's complement: -300 becomes 65236 and must come
        // back as -30.00.
        rig.set_input(1, 215);
        rig.set_input(3, static_cast<uint16_t>(-300));
        rig.set_holding(kCjcTemperature, 250);
    }
    // Built before the constructor body runs, which needs the simulator. GoogleTest makes a new
    // fixture for each test, so registers and log don't carry over.
    WindowRig rig{7373, demo::make_vek7373};
};

TEST_F(TcWindow, OpenReadsRangeChannelsAndCalibratesTheColdJunction) {
    rig.open();
    // Open checks two boxes, and each one runs its own read and write of the mask, hence two pairs
    // that both write the unchanged 0xFA.
    EXPECT_EQ(rig.requests(), (frame_open() + std::vector{read_holding(kRangeCode), read_holding(kDisableMask)} +
                               switch_channel(0xFA) + switch_channel(0xFA) +
                               std::vector{read_inputs(1), read_inputs(3), write_holding(kCjcCalibrate, kCommand),
                                           write_holding(kCjcOffset, 0), read_holding(kCjcTemperature)}));
    EXPECT_EQ(rig.list("IR").currentText(), "K Type:-100~1000'C");
    for (int i = 0; i < 8; ++i) EXPECT_EQ(rig.box(qPrintable(QString("Check%1").arg(i))).isChecked(), i == 0 || i == 2);
    EXPECT_EQ(rig.text("Text0"), "21.50");
    EXPECT_EQ(rig.text("Text1"), "");
    EXPECT_EQ(rig.text("Text2"), "-30.00");
    EXPECT_EQ(rig.text("txtTemperature"), "25.00");
    EXPECT_EQ(rig.text("txtCJCOffset"), "+0.0");
    for (const char* on : {"IR", "UpdateIR", "Check7", "Text3", "txtCJCOffset", "cmdExecute"})
        EXPECT_TRUE(rig.enabled(on)) << on;

    // The comparison above emptied the log, so only the tick's requests are left: the channels
    // that are on, then the cold junction.
    rig.set_input(1, 220);
    rig.tick();
    EXPECT_EQ(rig.requests(), (std::vector{read_inputs(1), read_inputs(3), read_holding(kCjcTemperature)}));
    EXPECT_EQ(rig.text("Text0"), "22.00");

    // The boxes already hold the module's states: the next Open switches nothing.
    rig.click("Close");
    rig.click("Open");
    for (const Request& r : rig.requests()) EXPECT_NE(r, write_holding(kDisableMask, 0xFA));
}

TEST_F(TcWindow, EachRangeCodeShowsItsItem) {
    struct Case {
        uint16_t code;
        const char* item;  // nullptr: nothing selected
    } cases[] = {{15, "K Type:-100~1000'C"},
                 {17, "E Type:-240~2310'C"},
                 {5, "+/-2.5v"},
                 {14, "J Type:-100~900'C"},
                 {22, "C Type:10~2310'C"},
                 {7, "E Type:-240~2310'C"},
                 {13, "J Type:-100~900'C"},
                 {0, "+/-15mV"},
                 {23, nullptr},
                 {255, nullptr}};
    // Close keeps the choice, so a code without an item has to clear it: 23 comes right after 0
    // had selected +/-15mV.
    for (const Case& c : cases) {
        rig.set_holding(kRangeCode, c.code);
        rig.open();
        if (c.item) EXPECT_EQ(rig.list("IR").currentText().toStdString(), c.item) << c.code;
        else EXPECT_EQ(rig.list("IR").currentIndex(), -1) << c.code;
        rig.click("Close");
    }
}

// An item's position isn't its code: item 13 sends 14 and item 12 sends 22, while 0 and 6 happen
// to match.
TEST_F(TcWindow, UpdateSendsTheChosenItemsCode) {
    struct Case {
        int item;
        uint16_t code;
    } cases[] = {{13, 14}, {12, 22}, {6, 6}, {0, 0}, {7, 17}, {15, 16}};
    rig.open();
    for (const Case& c : cases) {
        rig.requests();
        rig.choose("IR", c.item);
        rig.click("UpdateIR");
        EXPECT_EQ(rig.requests(), (std::vector{write_holding(kRangeCode, c.code)})) << c.item;
    }
}

TEST_F(TcWindow, UncheckingAChannelSwitchesItOffAndStopsItsReadings) {
    // Channels 0 to 3 are on. Channel 3 reads zero, so its 0.00 can be told from the empty text of
    // a channel that is off.
    rig.set_holding(kDisableMask, 0xF0);
    rig.set_input(4, 0);
    rig.open();
    EXPECT_EQ(rig.text("Text3"), "0.00");
    rig.requests();
    rig.click("Check3");
    EXPECT_EQ(rig.requests(), (switch_channel(0xF8)));
    EXPECT_EQ(rig.text("Text3"), "");
    rig.tick();
    EXPECT_EQ(rig.requests(),
              (std::vector{read_inputs(1), read_inputs(2), read_inputs(3), read_holding(kCjcTemperature)}));
    EXPECT_EQ(rig.text("Text3"), "");
}

TEST_F(TcWindow, ATickWithNoChannelOnReadsOnlyTheColdJunction) {
    rig.set_holding(kDisableMask, 0xFF);
    rig.open();
    rig.requests();
    rig.tick();
    EXPECT_EQ(rig.requests(), (std::vector{read_holding(kCjcTemperature)}));
}

TEST_F(TcWindow, ExecuteSendsTheTypedOffset) {
    struct Case {
        const char* text;
        // The comma counts as a decimal point even under the US locale, so -2,25 gives -225, sent
        // as 65311. Text after a leading number is dropped, as in 3.7x.
        int hundredths;  // 1: nothing sent, the operator is asked for a number
    } cases[] = {{"+1.5", 150}, {"150", 15000}, {"-2,25", -225}, {"3.7x", 370}, {"", 1}, {"abc", 1}, {" ", 1}};
    rig.open();
    for (const Case& c : cases) {
        rig.requests();
        rig.messages.clear();
        rig.type("txtCJCOffset", c.text);
        rig.click("cmdExecute");
        if (c.hundredths == 1) {
            EXPECT_TRUE(rig.requests().empty()) << c.text;
            EXPECT_EQ(rig.messages, std::vector<std::string>{"Please input a number!"}) << c.text;
        } else {
            EXPECT_EQ(rig.requests(), (std::vector{write_holding(kCjcOffset, uint16_t(c.hundredths))})) << c.text;
        }
    }
}

TEST_F(TcWindow, FailedReadsChangeNothingAndWriteNothingBack) {
    // With the mask unread no box gets checked, so no mask is written and no input is read, while
    // the rest of Open still runs.
    rig.fail_once(3, kDisableMask);
    rig.open();
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(rig.box(qPrintable(QString("Check%1").arg(i))).isChecked());
    EXPECT_EQ(rig.requests(),
              (frame_open() + std::vector{read_holding(kRangeCode), read_holding(kDisableMask),
                                          write_holding(kCjcCalibrate, kCommand), write_holding(kCjcOffset, 0),
                                          read_holding(kCjcTemperature)}));
    rig.click("Close");

    rig.open();
    EXPECT_EQ(rig.text("Text0"), "21.50");
    // Both registers change before their reads fail, so the old texts below can only come from the
    // window keeping them.
    rig.set_input(1, 999);
    rig.set_holding(kCjcTemperature, 300);
    rig.fail_once(4, 1);
    rig.fail_once(3, kCjcTemperature);
    rig.tick();
    EXPECT_EQ(rig.text("Text0"), "21.50");
    EXPECT_EQ(rig.text("Text2"), "-30.00");
    EXPECT_EQ(rig.text("txtTemperature"), "25.00");
}

TEST_F(TcWindow, CloseEmptiesTheTextsAndKeepsTheChoices) {
    rig.open();
    rig.click("Close");
    for (const char* empty : {"Text0", "Text2", "txtTemperature", "txtCJCOffset"})
        EXPECT_EQ(rig.text(empty), "") << empty;
    for (const char* off : {"IR", "UpdateIR", "Check0", "Text0", "Text7", "txtCJCOffset", "cmdExecute"})
        EXPECT_FALSE(rig.enabled(off)) << off;
    EXPECT_TRUE(rig.box("Check0").isChecked());
    EXPECT_EQ(rig.list("IR").currentText(), "K Type:-100~1000'C");
}

TEST_F(TcWindow, StartsAsTheProgramIsLaidOut) {
    EXPECT_EQ(rig.window->windowTitle(), "Tarvix 7373 Vek Sample");
    EXPECT_EQ(rig.list("IR").count(), 16);
    EXPECT_EQ(rig.list("IR").currentIndex(), 0);
    // Close disables Text7, yet it starts enabled: the state before the first Open isn't the
    // closed one.
    EXPECT_TRUE(rig.enabled("Text7"));
    EXPECT_FALSE(rig.enabled("Text6"));
    EXPECT_EQ(rig.box("Check5").geometry(), QRect(32, 136, 97, 17));
}

TEST_F(TcWindow, Screenshot) {
    rig.sim.set_live(true);
    rig.open();
    rig.tick();
    save_screenshot(*rig.window, "Vek7373");
}

}  // namespace
}  // namespace tarvix::test
