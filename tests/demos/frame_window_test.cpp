// The frame every demo window shares, shown through the RTD program's window.
#include <QApplication>
#include <QMessageBox>

#include "rtd_window.h"
#include "window_rig.h"

namespace tarvix::test {
namespace {

class Frame : public ::testing::Test {
protected:
    WindowRig rig{7341, demo::make_vek7341};

    // The frame's own requests at Open, before the module part.
    std::vector<Request> open_requests(size_t frame_count) {
        // Taking the log also empties it, so this can be called only once per Open.
        std::vector<Request> log = rig.requests();
        // The limit by the log's own size matters: resizing a shorter log upwards would append
        // blank requests.
        log.resize(std::min(log.size(), frame_count));
        return log;
    }
};

// The address is checked before any connection is tried, so the simulator must have accepted none.
TEST_F(Frame, OpenWithoutAnAddressAsksForOneAndCallsNothing) {
    rig.edit("IA").clear();
    rig.click("Open");
    EXPECT_EQ(rig.messages, std::vector<std::string>{"Please input IP address!"});
    EXPECT_TRUE(rig.enabled("Open"));
    EXPECT_FALSE(rig.enabled("Close"));
    EXPECT_EQ(rig.sim.connections_accepted(), 0u);
}

TEST_F(Frame, WithoutASinkTheMessageIsAModalErrorBox) {
    demo::set_message_sink({});
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // The modal box blocks inside the click on Open. The timer is therefore queued first and fires
    // in the box's own event loop.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        // Closes the box. Without this the click on Open would never return.
        box->accept();
    });
    rig.edit("IA").clear();
    rig.click("Open");
    EXPECT_EQ(title, "System Message");
    EXPECT_EQ(text, "Please input IP address!");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, QMessageBox::Ok);
}

// The two cases fail in different ways: port 99999 is above the limit of 65535, and the second
// address is well formed but has no listener any more. Each has its own code, and neither may
// start polling or leave a handle.
TEST_F(Frame, FailedInstallReportsTheStatusByteAndLeavesOpenEnabled) {
    sim::Simulator gone(7341);
    // Starting and stopping a second simulator yields an address that was just in use and now has
    // nobody behind it.
    gone.start();
    const std::string closed = gone.address();
    gone.stop();
    struct Case {
        std::string address;
        const char* message;
    } cases[] = {{"127.0.0.1:99999", "Function SYS_Install returns error code: 17!"},
                 {closed, "Function SYS_Install returns error code: 23!"}};
    for (const Case& c : cases) {
        rig.messages.clear();
        rig.type("IA", QString::fromStdString(c.address));
        rig.click("Open");
        EXPECT_EQ(rig.messages, std::vector<std::string>{c.message}) << c.address;
        EXPECT_TRUE(rig.enabled("Open"));
        EXPECT_FALSE(rig.enabled("Close"));
        EXPECT_FALSE(rig.enabled("WD"));
        EXPECT_FALSE(rig.get<QTimer>("Timer1").isActive());
        EXPECT_EQ(rig.window->handle(), 0u);
    }
}

// The firmware register is shown by its hex digits, so 0x312 reads 312 and not 786. The timeout
// counts tenths, so 25 reads 2.50.
TEST_F(Frame, OpenShowsTheModuleAndRestatesAWatchdogStateOnlyWhenTheBoxChanges) {
    rig.set_holding(kFirmware, 0x312);
    rig.set_holding(kWatchdogSwitch, 1);
    rig.set_holding(kWatchdogTimeout, 25);
    rig.open();
    // The box starts unchecked, so reading a 1 changes it, and the change sends the switch command
    // back to the module.
    EXPECT_EQ(open_requests(5), frame_open() + std::vector{write_holding(kWatchdogSwitch, kCommand)});
    EXPECT_EQ(rig.text("MN"), "7341");
    EXPECT_EQ(rig.text("FV"), "312");
    EXPECT_TRUE(rig.box("WD").isChecked());
    EXPECT_EQ(rig.text("WDT"), "2.50");
    for (const char* on : {"WD", "WDT", "Update", "Close"}) EXPECT_TRUE(rig.enabled(on)) << on;
    EXPECT_FALSE(rig.enabled("Open"));
    EXPECT_TRUE(rig.get<QTimer>("Timer1").isActive());
    EXPECT_TRUE(rig.messages.empty());

    // The box keeps its state over Close: the same state at the next Open sends nothing.
    rig.click("Close");
    rig.requests();
    rig.click("Open");
    // With no watchdog write, the fifth request is already the first one of the module part, the
    // range code.
    EXPECT_EQ(open_requests(5), frame_open() + std::vector{read_holding(kRangeCode)});

    rig.click("Close");
    // Now the module disagrees with the checked box, so the next Open changes it and sends a 0.
    rig.set_holding(kWatchdogSwitch, 0);
    rig.requests();
    rig.click("Open");
    EXPECT_EQ(open_requests(5), frame_open() + std::vector{write_holding(kWatchdogSwitch, 0)});
    EXPECT_FALSE(rig.box("WD").isChecked());
}

// The first click checks the box and sends kCommand, the second unchecks it and sends 0.
TEST_F(Frame, WatchdogBoxSwitchesTheWatchdog) {
    rig.open();
    rig.requests();
    rig.click("WD");
    rig.click("WD");
    EXPECT_EQ(rig.requests(),
              (std::vector{write_holding(kWatchdogSwitch, kCommand), write_holding(kWatchdogSwitch, 0)}));
}

// The number is read as far as it goes and sent in tenths: " 3.7x" gives 37. Text with no leading
// number sends nothing at all, not even the switch state.
TEST_F(Frame, UpdateSendsTheNumberTheTextStartsWith) {
    struct Case {
        const char* text;
        // 0 is a valid timeout, which is why the marker is negative.
        int tenths;  // -1: nothing sent, the operator is asked for a number
    } cases[] = {{"2.50", 25}, {" 3.7x", 37}, {"2,50", 25}, {"+12", 120}, {"0", 0},
                 {"", -1},     {"   ", -1},   {"abc", -1},  {"-", -1},    {".x", -1}};
    rig.open();
    // Update sends the box state before the timeout, so checking the box here makes kCommand the
    // first write expected in each case.
    rig.click("WD");
    for (const Case& c : cases) {
        rig.messages.clear();
        rig.requests();
        rig.type("WDT", c.text);
        rig.click("Update");
        if (c.tenths < 0) {
            EXPECT_TRUE(rig.requests().empty()) << c.text;
            EXPECT_EQ(rig.messages, std::vector<std::string>{"Please input a number!"}) << c.text;
        } else {
            EXPECT_EQ(rig.requests(), (std::vector{write_holding(kWatchdogSwitch, kCommand),
                                                   write_holding(kWatchdogTimeout, uint16_t(c.tenths))}))
                << c.text;
            EXPECT_TRUE(rig.messages.empty()) << c.text;
        }
    }
}

TEST_F(Frame, NumbersUseTheLocalesSeparatorBothWays) {
    // The window already exists at this point, so the separator must be looked up when the text is
    // written and parsed, not when the window is built.
    ScopedLocale german(QLocale::German);
    rig.set_holding(kWatchdogTimeout, 25);
    rig.open();
    EXPECT_EQ(rig.text("WDT"), "2,50");
    rig.requests();
    rig.click("Update");
    EXPECT_EQ(rig.requests(), (std::vector{write_holding(kWatchdogSwitch, 0), write_holding(kWatchdogTimeout, 25)}));
}

// Switch and timeout are shown only if both reads succeed. When just the timeout fails, the box
// stays unchecked although the switch was read as 1. The connection stays up, so the box is still
// enabled.
TEST_F(Frame, AFailedWatchdogReadChangesNeitherBoxNorTimeout) {
    rig.set_holding(kWatchdogSwitch, 1);
    rig.set_holding(kWatchdogTimeout, 25);
    for (int failing : {kWatchdogSwitch, kWatchdogTimeout}) {
        rig.fail_once(3, failing);
        rig.open();
        std::vector<Request> log = rig.requests();
        for (const Request& r : log)
            EXPECT_NE(r, write_holding(kWatchdogSwitch, kCommand)) << "failed read of " << failing;
        EXPECT_FALSE(rig.box("WD").isChecked());
        EXPECT_EQ(rig.text("WDT"), "");
        EXPECT_TRUE(rig.enabled("WD"));
        // Also prepares the second round, which needs an enabled Open and an empty timeout text.
        rig.click("Close");
    }
}

TEST_F(Frame, CloseReleasesStopsPollingAndEmptiesTheDisplays) {
    rig.set_holding(kWatchdogSwitch, 1);
    rig.open();
    rig.requests();
    rig.click("Close");
    EXPECT_TRUE(rig.requests().empty());
    EXPECT_EQ(rig.window->handle(), 0u);
    EXPECT_FALSE(rig.get<QTimer>("Timer1").isActive());
    for (const char* empty : {"MN", "FV", "WDT"}) EXPECT_EQ(rig.text(empty), "") << empty;
    for (const char* off : {"WD", "WDT", "Update", "Close"}) EXPECT_FALSE(rig.enabled(off)) << off;
    EXPECT_TRUE(rig.enabled("Open"));
    // The checked box survives Close in this window, whereas the Vek7386 window clears it.
    EXPECT_TRUE(rig.box("WD").isChecked());
    EXPECT_EQ(rig.text("IA"), rig.sim.address());
}

TEST_F(Frame, TheWindowStartsWithAPrivateAddress) {
    // rfind with position 0 can match only at the very start, so a result of 0 means that the text
    // begins with this prefix.
    EXPECT_EQ(rig.text("IA").rfind("192.168.", 0), 0u) << rig.text("IA");
}

}  // namespace
}  // namespace tarvix::test
