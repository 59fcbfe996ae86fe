// Vek7319: output range and slew rate lists, Set AO, Set Power and the read-back.
#include "ao_window.h"
#include "window_rig.h"

namespace tarvix::test {
namespace {

constexpr int kSlewRates = 9;  // channel c's code in bits 4c..4c+3
// Packed like the slew rates, one hex digit per channel. It directly follows kSlewRates, so Open
// fetches both with a single read of two registers.
constexpr int kOutputRanges = 10;
constexpr int kPowerOn = 11;  // + channel
// -63 stands for -0.063 and travels as its 16-bit two's complement, 65473.
constexpr int kOutputs = 23;  // + channel: value x 1000, signed

class AoWindow : public ::testing::Test {
protected:
    // Runs before each test, so a test that needs another range or slew rate calls set_config
    // again before it opens the window.
    AoWindow() {
        set_config(0, 4);
        const int16_t counts[] = {2500, 10000, -63, 0};
        for (int c = 0; c < 4; ++c) rig.set_holding(kOutputs + c, static_cast<uint16_t>(counts[c]));
    }
    // Channel 0's codes; the other channels hold other codes, which the window does not show.
    void set_config(uint16_t range, uint16_t slew_rate) {
        // The low digit of both constants is 0, so the OR puts channel 0's code there. Codes must
        // stay below 16 or they would spill into channel 1's digit: set_config(0, 4) gives 0x1210
        // and 0xB324.
        rig.set_holding(kOutputRanges, static_cast<uint16_t>(0x1210 | range));
        rig.set_holding(kSlewRates, static_cast<uint16_t>(0xB320 | slew_rate));
    }
    // Copies the list as it stands at the call. Its entries tell which range it was built for:
    // item 1 is 0.0625 for range 0 and 0.125 for range 1.
    std::vector<std::string> slew_rate_items() {
        std::vector<std::string> items;
        for (int i = 0; i < rig.list("cmoSlewRate").count(); ++i)
            items.push_back(rig.list("cmoSlewRate").itemText(i).toStdString());
        return items;
    }
    std::string shown(const char* list) { return rig.list(list).currentText().toStdString(); }

    WindowRig rig{7319, demo::make_vek7319};
};

// The exact request list also shows that filling the two lists from the module writes nothing
// back.
TEST_F(AoWindow, OpenShowsOutputsThenChannelZerosRangeAndSlewRate) {
    rig.open();
    EXPECT_EQ(rig.requests(), (frame_open() + std::vector{read_holding(kOutputs, 4), read_holding(kSlewRates, 2)}));
    EXPECT_EQ(rig.text("txtAO0"), "2.5");
    EXPECT_EQ(rig.text("txtAO1"), "10");
    EXPECT_EQ(rig.text("txtAO2"), "-0.063");
    EXPECT_EQ(rig.text("txtAO3"), "0");
    EXPECT_EQ(shown("cmbOutputRange0"), "0~+10V");
    EXPECT_EQ(shown("cmoSlewRate"), "0.5");
    EXPECT_EQ(slew_rate_items().size(), 12u);
    for (const char* on :
         {"cmoSlewRate", "cmbOutputRange0", "UpdateIR", "cmdSetAO3", "cmdSetPower0", "txtSetAO2", "Close"})
        EXPECT_TRUE(rig.enabled(on)) << on;

    rig.click("Close");
    // The slew rate code stays 4 and only the range changes, yet the text goes from 0.5 to 1.0,
    // because the code is an index into the list of the current range.
    set_config(1, 4);
    rig.click("Open");
    EXPECT_EQ(shown("cmbOutputRange0"), "+/-10V");
    EXPECT_EQ(shown("cmoSlewRate"), "1.0");
}

// Range 2 builds no list of its own at Open. In a fresh window the list is therefore empty, no
// item can be selected, and Update sends neither the range nor the slew rate.
TEST_F(AoWindow, TheCurrentRangeKeepsWhateverSlewRateListWasBuilt) {
    set_config(2, 3);
    rig.open();
    EXPECT_EQ(shown("cmbOutputRange0"), "0~20mA");
    EXPECT_TRUE(slew_rate_items().empty());
    EXPECT_EQ(rig.list("cmoSlewRate").currentIndex(), -1);
    rig.requests();
    rig.click("UpdateIR");
    EXPECT_TRUE(rig.requests().empty());
    rig.click("Close");

    // Opening once with range 1 builds a list that survives Close. When range 2 follows, code 3
    // picks item 3 of that list, which is 0.5; in the range 0 list 0.5 is item 4.
    set_config(1, 0);
    rig.click("Open");
    rig.click("Close");
    set_config(2, 3);
    rig.click("Open");
    EXPECT_EQ(slew_rate_items().back(), "128.0");
    EXPECT_EQ(shown("cmoSlewRate"), "0.5");
}

TEST_F(AoWindow, ChoosingARangeRebuildsTheSlewRateList) {
    rig.open();
    rig.requests();
    rig.choose("cmbOutputRange0", 1);
    EXPECT_EQ(slew_rate_items()[1], "0.125");
    EXPECT_EQ(slew_rate_items()[11], "128.0");
    EXPECT_EQ(shown("cmoSlewRate"), "immediate change");
    // Moves the selection off the first item, so that the check after the next choice can see it
    // being reset.
    rig.list("cmoSlewRate").setCurrentIndex(3);
    rig.choose("cmbOutputRange0", 2);
    EXPECT_EQ(slew_rate_items()[11], "128.0");
    EXPECT_EQ(shown("cmoSlewRate"), "immediate change");
    rig.choose("cmbOutputRange0", 0);
    EXPECT_EQ(slew_rate_items()[1], "0.0625");
    // The log was last emptied before the first choice, so this covers all three: nothing is sent
    // until Update is clicked.
    EXPECT_TRUE(rig.requests().empty());
}

// Update repeats the chosen item in all four digits, so item 5 becomes 0x5555 and the differing
// codes of channels 1 to 3 are overwritten. The range has to be chosen first, since choosing it
// resets the slew rate selection.
TEST_F(AoWindow, UpdateSendsOneRangeAndSlewRateForAllChannels) {
    rig.open();
    rig.choose("cmbOutputRange0", 1);
    rig.choose("cmoSlewRate", 5);
    EXPECT_EQ(shown("cmoSlewRate"), "2.0");
    rig.requests();
    rig.click("UpdateIR");
    EXPECT_EQ(rig.requests(), (std::vector{write_holding(kOutputRanges, 0x1111), write_holding(kSlewRates, 0x5555)}));
}

// Parsing skips leading blanks, takes a comma as the decimal point and ignores text after the
// number. -0.0625 x 1000 is -62.5, which is sent as -63.
TEST_F(AoWindow, SetAoSendsTheTypedValueAndRefusesTextWithoutANumber) {
    struct Case {
        int channel;
        const char* text;
        // As 1 is the marker, a text that really gives a count of 1, such as 0.001, cannot be a
        // case here.
        int count;  // 1: nothing sent, the operator is asked for a number
    } cases[] = {{2, "5", 5000}, {0, "2,5", 2500}, {3, "-0.0625", -63}, {1, " 7.5V", 7500}, {2, "abc", 1}, {2, "", 1}};
    rig.open();
    for (const Case& c : cases) {
        rig.requests();
        rig.messages.clear();
        const QByteArray n = QByteArray::number(c.channel);
        rig.type(("txtSetAO" + n).constData(), c.text);
        rig.click(("cmdSetAO" + n).constData());
        if (c.count == 1) {
            EXPECT_TRUE(rig.requests().empty()) << c.text;
            EXPECT_EQ(rig.messages, std::vector<std::string>{"Please input a number!"}) << c.text;
        } else {
            EXPECT_EQ(rig.requests(), std::vector{write_holding(kOutputs + c.channel, uint16_t(c.count))}) << c.text;
        }
    }
}

TEST_F(AoWindow, SetPowerSendsTheCommandForItsChannelOnly) {
    rig.open();
    rig.requests();
    rig.click("cmdSetPower1");
    EXPECT_EQ(rig.requests(), std::vector{write_holding(kPowerOn + 1, kCommand)});
}

TEST_F(AoWindow, TicksOverwriteTheReadBackAndFailedReadsChangeNothing) {
    rig.open();
    rig.edit("txtAO1").setText("typed");
    rig.requests();
    rig.tick();
    EXPECT_EQ(rig.requests(), std::vector{read_holding(kOutputs, 4)});
    EXPECT_EQ(rig.text("txtAO1"), "10");

    // The module's value must differ from the shown 10; otherwise the unchanged text would not
    // prove that the failed read was ignored.
    rig.set_holding(kOutputs + 1, 3000);
    rig.fail_once(3, kOutputs);
    rig.tick();
    EXPECT_EQ(rig.text("txtAO1"), "10");

    rig.click("Close");
    set_config(1, 7);
    // Range and slew rate share this one read, so its failure leaves both lists as they were,
    // although the module now holds range 1.
    rig.fail_once(3, kSlewRates);
    rig.click("Open");
    EXPECT_EQ(shown("cmbOutputRange0"), "0~+10V");
    EXPECT_EQ(slew_rate_items()[1], "0.0625");
}

// Only the slew rate selection goes back to its first item. The read-back boxes keep their text
// and, unlike the other controls, stay enabled.
TEST_F(AoWindow, CloseSelectsTheFirstSlewRateAndKeepsTheReadBack) {
    rig.open();
    rig.click("Close");
    EXPECT_EQ(shown("cmoSlewRate"), "immediate change");
    EXPECT_EQ(shown("cmbOutputRange0"), "0~+10V");
    for (const char* off : {"cmoSlewRate", "cmbOutputRange0", "UpdateIR", "cmdSetAO0", "cmdSetPower3", "txtSetAO1"})
        EXPECT_FALSE(rig.enabled(off)) << off;
    EXPECT_TRUE(rig.enabled("txtAO0"));
    EXPECT_EQ(rig.text("txtAO0"), "2.5");
}

TEST_F(AoWindow, Screenshot) {
    rig.open();
    save_screenshot(*rig.window, "Vek7319");
}

}  // namespace
}  // namespace tarvix::test
