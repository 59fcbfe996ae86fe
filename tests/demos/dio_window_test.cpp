// Vek7386: input and output boxes, the two commands and the window's close.
#include "dio_window.h"
#include "window_rig.h"

namespace tarvix::test {
namespace {

// Both commands are holding registers that take kCommand, as the watchdog switch does.
constexpr int kPowerOnCommand = 7;
constexpr int kSafetyCommand = 8;

// The fields are function, first address, count and values. Function 2 reads discrete inputs, 1
// reads coils and 5 writes a single coil; addresses start at 1, so channel n is at n + 1.
Request read_patterns_inputs() { return {2, 1, 14, {}}; }
Request read_patterns_outputs() { return {1, 1, 8, {}}; }
Request set_output(int n, bool on) { return {5, n + 1, 1, {uint16_t(on ? 1 : 0)}}; }
// The order matters, because the tests compare whole request lists: inputs are read before
// outputs.
std::vector<Request> read_patterns() { return {read_patterns_inputs(), read_patterns_outputs()}; }

class DioWindow : public ::testing::Test {
protected:
    // Bit n drives channel n, so 0x2001 turns on inputs 0 and 13.
    void set_inputs(uint16_t bits) {
        for (int n = 0; n < 14; ++n) rig.sim.set(Area::DiscreteInputs, n + 1, (bits >> n) & 1);
    }
    void set_outputs(uint8_t bits) {
        for (int n = 0; n < 8; ++n) rig.sim.set(Area::Coils, n + 1, (bits >> n) & 1);
    }
    // Channel 0 comes first in the string, the reverse of a binary number: outputs 0x05 read as
    // "10100000".
    std::string checked(const char* prefix, int count) {
        std::string marks;
        for (int n = 0; n < count; ++n)
            marks += rig.box(qPrintable(QString("%1%2").arg(prefix).arg(n))).isChecked() ? '1' : '0';
        return marks;
    }

    WindowRig rig{7386, demo::make_vek7386};
};

// An output box that changes sends its new state even when the change came from the module. 0x05
// therefore causes writes for DO0 and DO2, while the six boxes that stay off send nothing.
TEST_F(DioWindow, OpenShowsThePatternsAndRestatesChangedOutputs) {
    set_inputs(0x2001);
    set_outputs(0x05);
    rig.open();
    EXPECT_EQ(rig.requests(), (frame_open() + read_patterns() + std::vector{set_output(0, true), set_output(2, true)}));
    EXPECT_EQ(checked("DI", 14), "10000000000001");
    EXPECT_EQ(checked("DO", 8), "10100000");
    for (const char* on : {"DO0", "DO7", "SetS", "SetP", "Close"}) EXPECT_TRUE(rig.enabled(on)) << on;
    EXPECT_FALSE(rig.enabled("DI0"));

    set_inputs(0x0100);
    rig.tick();
    EXPECT_EQ(checked("DI", 14), "00000000100000");
    // The outputs did not change since Open, so no write follows the two reads; changed inputs
    // never cause one here.
    EXPECT_EQ(rig.requests(), read_patterns());
}

TEST_F(DioWindow, OutputsFollowTheOperatorAndTheModule) {
    rig.open();
    rig.requests();
    rig.click("DO3");
    EXPECT_EQ(rig.requests(), std::vector{set_output(3, true)});
    // The module now holds the clicked state, so reading it back changes no box and sends no
    // second write.
    rig.tick();
    EXPECT_EQ(rig.requests(), read_patterns());

    set_outputs(0x82);  // the module's own change: DO3 off, DO1 and DO7 on
    rig.tick();
    EXPECT_EQ(checked("DO", 8), "01000001");
    EXPECT_EQ(rig.requests(),
              (read_patterns() + std::vector{set_output(1, true), set_output(3, false), set_output(7, true)}));
}

// Both reads must succeed before any box changes. If the input read fails, the outputs stay at
// their old state too, and if the output read fails, the inputs already read are dropped.
TEST_F(DioWindow, AFailedReadChangesNoBoxAndWritesNothingBack) {
    set_inputs(0x0003);
    rig.open();
    // Both patterns now differ from the boxes, so a partial update would show up in the checks
    // below.
    set_outputs(0xFF);
    set_inputs(0);
    rig.requests();
    for (int function : {2, 1}) {
        rig.fail_once(function, 1);
        rig.tick();
        EXPECT_EQ(checked("DI", 2), "11") << function;
        EXPECT_EQ(checked("DO", 8), "00000000") << function;
        // Only coil writes are ruled out; how many reads a tick makes after a failure is left
        // open.
        for (const Request& r : rig.requests()) EXPECT_NE(r.function, 5) << function;
    }
}

TEST_F(DioWindow, SafetyAndPowerOnButtonsSendTheirCommands) {
    rig.open();
    rig.requests();
    rig.click("SetS");
    rig.click("SetP");
    EXPECT_EQ(rig.requests(),
              (std::vector{write_holding(kSafetyCommand, kCommand), write_holding(kPowerOnCommand, kCommand)}));
}

// Unchecking the watchdog box normally sends a switch-off, but clearing it during Close must send
// nothing. Outputs 0x11 stay shown as DO0 and DO4.
TEST_F(DioWindow, CloseClearsInputsAndWatchdogWithoutACallAndKeepsOutputs) {
    set_inputs(0x3FFF);
    set_outputs(0x11);
    rig.set_holding(kWatchdogSwitch, 1);
    rig.open();
    rig.requests();
    rig.click("Close");
    EXPECT_TRUE(rig.requests().empty());
    EXPECT_EQ(checked("DI", 14), "00000000000000");
    EXPECT_EQ(checked("DO", 8), "10001000");
    EXPECT_FALSE(rig.box("WD").isChecked());
    for (const char* off : {"DO0", "DO4", "SetS", "SetP", "WD"}) EXPECT_FALSE(rig.enabled(off)) << off;

    // Reopening restates the module's watchdog state, which the box no longer holds.
    rig.click("Open");
    // frame_open() makes four requests, so index 4 is the first one after them.
    EXPECT_EQ(rig.requests()[4], write_holding(kWatchdogSwitch, kCommand));
}

// The log is emptied once after Open, so the last check covers both the close and the destructor.
TEST_F(DioWindow, ClosingTheWindowReleasesTheConnectionOnce) {
    rig.window->close();  // not connected: nothing to do
    EXPECT_EQ(rig.window->handle(), 0u);
    rig.open();
    rig.requests();
    EXPECT_NE(rig.window->handle(), 0u);
    rig.window->close();
    EXPECT_EQ(rig.window->handle(), 0u);
    EXPECT_FALSE(rig.get<QTimer>("Timer1").isActive());
    rig.window.reset();  // the destructor finds nothing left to release
    EXPECT_TRUE(rig.requests().empty());
}

TEST_F(DioWindow, LaysOutItsOwnFrame) {
    EXPECT_EQ(rig.get<QGroupBox>("GroupBox1").title(), "Tarvix7386 System");
    EXPECT_EQ(rig.get<QLabel>("Label2").text(), "Module  Name");
    EXPECT_EQ(rig.get<QGroupBox>("GroupBox2").parent(), rig.window->system_group());
    EXPECT_EQ(rig.box("DI10").geometry().topLeft(), QPoint(152, 59));
    // The box must be at least as wide as Qt's size hint, or its caption could be cut off.
    EXPECT_GE(rig.box("DI10").width(), rig.box("DI10").sizeHint().width());
}

TEST_F(DioWindow, Screenshot) {
    set_inputs(0x2005);
    set_outputs(0x81);
    rig.open();
    save_screenshot(*rig.window, "Vek7386");
}

}  // namespace
}  // namespace tarvix::test
