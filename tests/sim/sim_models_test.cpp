// The simulated analog output (7319) and digital I/O (7386) modules answer raw transfers
// as their register tables say. Expected values come from the tables, not the simulator.
#include <chrono>
#include <functional>
#include <thread>

#include "rig.h"

namespace tarvix::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kRefusedValue = 0x83;    // exception 3
constexpr uint32_t kRefusedAddress = 0x82;  // exception 2
constexpr uint16_t kCommand = 0xFF00;

uint32_t write(uint32_t h, int number, uint16_t value) { return SYS_WriteModuleValues(h, number, &value, 1, 1, 0); }

uint16_t read(uint32_t h, int number, int area = ORVAM_AREA_HOLDING_REGISTERS) {
    uint16_t word = 0xDEAD;
    EXPECT_EQ(SYS_ReadModuleValues(h, area, number, &word, 1, 1), 0u) << "register " << number;
    return word;
}

int16_t count(uint32_t h, int number) { return static_cast<int16_t>(read(h, number)); }

uint8_t coils(uint32_t h) {
    uint8_t pattern = 0;
    EXPECT_EQ(SYS_ReadDiscreteModuleValues(h, ORVAM_AREA_COILS, 1, &pattern, 1, 8), 0u);
    return pattern;
}

void set_coils(uint32_t h, uint8_t pattern) { EXPECT_EQ(SYS_WriteDiscreteModuleValues(h, 1, &pattern, 1, 8, 0), 0u); }

uint32_t counter(uint32_t h, int input) {
    uint16_t words[2] = {};
    EXPECT_EQ(SYS_ReadModuleValues(h, ORVAM_AREA_INPUT_REGISTERS, 2 * input + 1, words, 2, 2), 0u);
    return uint32_t{words[0]} << 16 | words[1];
}

// Polls `done` for up to `limit`; true once it holds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

// ---- 7319 analog output ----

TEST(AnalogOutputModule, ConfigurationTakesOnlyTheOfferedCodes) {
    Rig rig(7319);
    struct Case {
        int reg;
        uint16_t value;
        bool taken;
    } cases[] = {
        {10, 0x0000, true},  {10, 0x2102, true},  {10, 0x2222, true}, {10, 0x0003, false}, {10, 0x0030, false},
        {10, 0xF000, false}, {10, 0x0300, false}, {9, 0x0000, true},  {9, 0xBBBB, true},   {9, 0x05A1, true},
        {9, 0x000C, false},  {9, 0x00C0, false},  {9, 0xC000, false}, {9, 0x0F00, false},
    };
    for (const Case& c : cases) {
        uint16_t before = read(rig.handle, c.reg);
        EXPECT_EQ(write(rig.handle, c.reg, c.value), c.taken ? 0u : kRefusedValue) << c.reg << " " << c.value;
        EXPECT_EQ(read(rig.handle, c.reg), c.taken ? c.value : before) << c.reg << " " << c.value;
    }
}

TEST(AnalogOutputModule, MapHoldsOutputsPowerOnValuesAndTrapsWithoutReset) {
    Rig rig(7319);
    EXPECT_EQ(read(rig.handle, 5), 0x7319);
    for (int reg : {29, 30, 37}) EXPECT_EQ(write(rig.handle, reg, 0x0102), 0u) << reg;
    uint16_t words[4] = {};
    for (int reg : {8, 27, 38}) {  // before the settings, after the outputs, past the trap slots
        EXPECT_EQ(SYS_ReadModuleValues(rig.handle, ORVAM_AREA_HOLDING_REGISTERS, reg, words, 1, 1), kRefusedAddress)
            << reg;
    }
    EXPECT_EQ(SYS_ReadModuleValues(rig.handle, ORVAM_AREA_HOLDING_REGISTERS, 23, words, 4, 4), 0u);
    // Four power-on words read from channel 3's register: 14 and three reserved ones.
    EXPECT_EQ(SYS_ReadModuleValues(rig.handle, ORVAM_AREA_HOLDING_REGISTERS, 14, words, 4, 4), 0u);
    EXPECT_EQ(words[1], 0);
    EXPECT_EQ(write(rig.handle, 15, 0), kRefusedAddress);
    uint8_t bits = 0;
    EXPECT_EQ(SYS_ReadDiscreteModuleValues(rig.handle, ORVAM_AREA_COILS, 1, &bits, 1, 1), kRefusedAddress);
}

TEST(AnalogOutputModule, PowerOnCommandStoresThePresentOutputAndARestartStartsThere) {
    Rig rig(7319);
    ASSERT_EQ(write(rig.handle, 10, 0x0011), 0u);  // channels 0 and 1 at +/-10 V
    ASSERT_EQ(write(rig.handle, 23, static_cast<uint16_t>(-2500)), 0u);
    ASSERT_EQ(write(rig.handle, 24, 7000), 0u);
    EXPECT_EQ(count(rig.handle, 23), -2500);  // not live: the output is there at once

    for (uint16_t refused : {uint16_t{0}, uint16_t{1}, uint16_t{0x0F0F}, uint16_t{0xFFFF}})
        EXPECT_EQ(write(rig.handle, 11, refused), kRefusedValue) << refused;
    EXPECT_EQ(read(rig.handle, 11), 0);
    ASSERT_EQ(write(rig.handle, 11, kCommand), 0u);
    EXPECT_EQ(read(rig.handle, 11), 0xF63C);  // the count -2500 as a word
    EXPECT_EQ(read(rig.handle, 12), 0);       // channel 1 never stored

    ASSERT_EQ(write(rig.handle, 23, 100), 0u);
    ASSERT_EQ(write(rig.handle, 24, 200), 0u);
    EXPECT_EQ(read(rig.handle, 11), 0xF63C);  // the stored value does not follow the output

    rig.sim.restart();
    EXPECT_EQ(count(rig.handle, 23), -2500);
    EXPECT_EQ(count(rig.handle, 24), 0);
    EXPECT_EQ(read(rig.handle, 10), 0x0011);  // settings survive a power cycle
    EXPECT_EQ(read(rig.handle, 11), 0xF63C);
    EXPECT_EQ(read(rig.handle, 6), 1);  // reset status: came up from power-on
}

TEST(AnalogOutputModule, LiveOutputsMoveAtTheSlewRate) {
    Rig rig(7319, true);
    // Channel 0 at code 5 in range 0 (1 V/s: 2 V takes about 2 s); channel 1 at code 0.
    ASSERT_EQ(write(rig.handle, 9, 0x0005), 0u);
    ASSERT_EQ(write(rig.handle, 23, 2000), 0u);
    ASSERT_EQ(write(rig.handle, 24, 3000), 0u);
    EXPECT_EQ(count(rig.handle, 24), 3000);
    std::this_thread::sleep_for(200ms);
    int16_t midway = count(rig.handle, 23);
    EXPECT_GT(midway, 0);
    EXPECT_LT(midway, 2000);

    // The power-on command takes the output as it stands, on its way.
    ASSERT_EQ(write(rig.handle, 11, kCommand), 0u);
    auto stored = static_cast<int16_t>(read(rig.handle, 11));
    EXPECT_GE(stored, midway);
    EXPECT_LT(stored, 2000);

    EXPECT_TRUE(eventually([&] { return count(rig.handle, 23) == 2000; })) << count(rig.handle, 23);
    // Downwards, and a new value mid-way turns the output round.
    ASSERT_EQ(write(rig.handle, 9, 0x000B), 0u);  // 64 V/s
    ASSERT_EQ(write(rig.handle, 23, static_cast<uint16_t>(-1000)), 0u);
    EXPECT_TRUE(eventually([&] { return count(rig.handle, 23) == -1000; })) << count(rig.handle, 23);

    // A restart jumps to the stored power-on value.
    rig.sim.restart();
    EXPECT_EQ(count(rig.handle, 23), stored);
    EXPECT_EQ(count(rig.handle, 24), 0);
}

// ---- 7386 digital I/O ----

TEST(DigitalModule, MapOfAreasAndUnmappedRegisters) {
    Rig rig(7386);
    uint16_t word = 0;
    for (int reg : {88, 89, 132})
        EXPECT_EQ(SYS_ReadModuleValues(rig.handle, ORVAM_AREA_HOLDING_REGISTERS, reg, &word, 1, 1), kRefusedAddress)
            << reg;
    EXPECT_EQ(write(rig.handle, 88, 1), kRefusedAddress);
    EXPECT_EQ(SYS_ReadModuleValues(rig.handle, ORVAM_AREA_INPUT_REGISTERS, 29, &word, 1, 1), kRefusedAddress);
    uint8_t bits[2] = {};
    EXPECT_EQ(SYS_ReadDiscreteModuleValues(rig.handle, ORVAM_AREA_DISCRETE_INPUTS, 1, bits, 2, 14), 0u);
    EXPECT_EQ(SYS_ReadDiscreteModuleValues(rig.handle, ORVAM_AREA_DISCRETE_INPUTS, 1, bits, 2, 15), kRefusedAddress);
    EXPECT_EQ(SYS_ReadDiscreteModuleValues(rig.handle, ORVAM_AREA_COILS, 1, bits, 2, 9), kRefusedAddress);
    uint8_t on = 1;
    EXPECT_EQ(SYS_WriteDiscreteModuleValues(rig.handle, 9, &on, 1, 1, 0), kRefusedAddress);  // past DO7
    for (int reg : {6, 7, 8, 107}) {
        EXPECT_EQ(write(rig.handle, reg, 0x1234), kRefusedValue) << reg;
        EXPECT_EQ(write(rig.handle, reg, 0), kRefusedValue) << reg;
    }
}

TEST(DigitalModule, SettingsAreStoredAsWritten) {
    Rig rig(7386);
    const std::pair<int, int> blocks[] = {{9, 87}, {90, 97}, {98, 106}, {108, 131}};
    for (auto [first, last] : blocks)
        for (int reg = first; reg <= last; ++reg)
            ASSERT_EQ(write(rig.handle, reg, static_cast<uint16_t>(reg * 0x0101 + 0x8000)), 0u) << reg;
    for (auto [first, last] : blocks) {
        std::vector<uint16_t> words(static_cast<size_t>(last - first + 1));
        ASSERT_EQ(SYS_ReadModuleValues(rig.handle, ORVAM_AREA_HOLDING_REGISTERS, first, words.data(),
                                       static_cast<int32_t>(words.size()), static_cast<int32_t>(words.size())),
                  0u);
        for (int reg = first; reg <= last; ++reg)
            EXPECT_EQ(words[static_cast<size_t>(reg - first)], static_cast<uint16_t>(reg * 0x0101 + 0x8000)) << reg;
    }
}

TEST(DigitalModule, CountersCountRisingEdgesHighWordFirst) {
    Rig rig(7386);
    // Each set from 0 to nonzero is one rising edge; 1 -> 1 and falls are none.
    for (uint16_t level : {1, 0, 1, 1, 0, 0, 5, 0}) rig.sim.set(Area::DiscreteInputs, 4, level);  // DI3
    EXPECT_EQ(counter(rig.handle, 3), 3u);
    EXPECT_EQ(read(rig.handle, 8, ORVAM_AREA_INPUT_REGISTERS), 3);  // low word of DI3's counter
    for (int input = 0; input < 14; ++input) EXPECT_EQ(counter(rig.handle, input), input == 3 ? 3u : 0u) << input;

    // The low word carries into the high word.
    rig.sim.set(Area::InputRegisters, 27, 0x0001);  // DI13 high
    rig.sim.set(Area::InputRegisters, 28, 0xFFFF);  // DI13 low
    rig.sim.set(Area::DiscreteInputs, 14, 1);
    EXPECT_EQ(counter(rig.handle, 13), 0x00020000u);

    uint8_t pattern[2] = {};
    ASSERT_EQ(SYS_ReadDiscreteModuleValues(rig.handle, ORVAM_AREA_DISCRETE_INPUTS, 1, pattern, 2, 14), 0u);
    EXPECT_EQ(pattern[0], 0x00);
    EXPECT_EQ(pattern[1], 0x20);  // DI13

    rig.sim.restart();  // counters start again from 0
    EXPECT_EQ(counter(rig.handle, 3), 0u);
    EXPECT_EQ(counter(rig.handle, 13), 0u);
}

TEST(DigitalModule, LiveInputsChangeAndAreCounted) {
    Rig rig(7386, true);
    bool seen[2] = {};
    EXPECT_TRUE(eventually([&] {
        uint8_t pattern[2] = {};
        EXPECT_EQ(SYS_ReadDiscreteModuleValues(rig.handle, ORVAM_AREA_DISCRETE_INPUTS, 1, pattern, 2, 14), 0u);
        seen[pattern[0] & 1] = true;
        return seen[0] && seen[1] && counter(rig.handle, 0) > 0;
    }));
}

TEST(DigitalModule, PowerOnAndSafetyCommandsStoreThePresentOutputs) {
    Rig rig(7386);
    set_coils(rig.handle, 0xA5);
    ASSERT_EQ(write(rig.handle, 7, kCommand), 0u);
    set_coils(rig.handle, 0x3C);
    ASSERT_EQ(write(rig.handle, 8, kCommand), 0u);
    set_coils(rig.handle, 0x01);
    EXPECT_EQ(read(rig.handle, 7), 0xA5);
    EXPECT_EQ(read(rig.handle, 8), 0x3C);
    EXPECT_EQ(coils(rig.handle), 0x01);

    rig.sim.restart();
    EXPECT_EQ(coils(rig.handle), 0xA5);  // the outputs start at the power-on pattern
    EXPECT_EQ(read(rig.handle, 7), 0xA5);
    EXPECT_EQ(read(rig.handle, 8), 0x3C);
}

TEST(DigitalModule, WatchdogRunningOutSetsTheSafetyPattern) {
    Rig rig(7386);
    set_coils(rig.handle, 0x0F);
    ASSERT_EQ(write(rig.handle, 8, kCommand), 0u);
    set_coils(rig.handle, 0xF0);

    // Switched off, a time-out does nothing.
    ASSERT_EQ(write(rig.handle, 2, 2), 0u);  // 0.2 s
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(coils(rig.handle), 0xF0);

    // Reset within the time-out, the outputs stay.
    ASSERT_EQ(write(rig.handle, 2, 10), 0u);  // 1 s
    ASSERT_EQ(write(rig.handle, 1, kCommand), 0u);
    for (int i = 0; i < 12; ++i) {
        std::this_thread::sleep_for(100ms);
        ASSERT_EQ(write(rig.handle, 3, kCommand), 0u);
    }
    EXPECT_EQ(coils(rig.handle), 0xF0);

    // Not reset: the outputs take the safety pattern.
    ASSERT_EQ(write(rig.handle, 2, 2), 0u);
    ASSERT_EQ(write(rig.handle, 3, kCommand), 0u);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(coils(rig.handle), 0x0F);

    // Once: outputs switched afterwards stay until the watchdog is reset and runs out again.
    set_coils(rig.handle, 0xFF);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(coils(rig.handle), 0xFF);
    ASSERT_EQ(write(rig.handle, 3, kCommand), 0u);
    EXPECT_EQ(read(rig.handle, 3), 0);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(rig.sim.get(Area::Coils, 1), 1);  // read from outside, the watchdog is evaluated too
    EXPECT_EQ(rig.sim.get(Area::Coils, 5), 0);
    EXPECT_EQ(coils(rig.handle), 0x0F);
}

TEST(DigitalModule, DefaultCommandClearsSettingsOnly) {
    Rig rig(7386);
    const int settings[] = {7, 9, 12, 15, 16, 19, 34, 35, 50, 51, 52, 87, 90, 95, 96, 97, 108, 131};
    for (int reg : settings) rig.set_holding(reg, 0x1234);
    const int kept[] = {2, 98, 99, 105, 106, 1001};  // watchdog time-out, traps and the peer address, password
    for (int reg : kept) ASSERT_EQ(write(rig.handle, reg, 0x0202), 0u) << reg;
    set_coils(rig.handle, 0x81);
    ASSERT_EQ(write(rig.handle, 6, kCommand), 0u);
    EXPECT_EQ(read(rig.handle, 6), 0);
    for (int reg : settings) EXPECT_EQ(read(rig.handle, reg), 0) << reg;
    for (int reg : kept) EXPECT_EQ(read(rig.handle, reg), 0x0202) << reg;
    EXPECT_EQ(coils(rig.handle), 0x81);
}

TEST(SharedRegisters, ResetStatusIsReadOnlyButTheDigitalModuleUsesSixAsItsDefaultCommand) {
    for (int model : {7373, 7362, 7341, 7319}) {
        Rig rig(model);
        EXPECT_EQ(read(rig.handle, 6), 1) << model;
        EXPECT_EQ(write(rig.handle, 6, kCommand), kRefusedAddress) << model;
        EXPECT_EQ(write(rig.handle, 3, 1), kRefusedValue) << model;     // watchdog reset: only the command
        EXPECT_EQ(write(rig.handle, 1, 1), kRefusedValue) << model;     // watchdog switch: 0xFF00 or 0
        EXPECT_EQ(write(rig.handle, 1000, 2), kRefusedValue) << model;  // password flag: 0 or 1
    }
    Rig dio(7386);
    EXPECT_EQ(read(dio.handle, 6), 0);
    EXPECT_EQ(write(dio.handle, 6, kCommand), 0u);
    EXPECT_EQ(write(dio.handle, 5, 0x0F0F), 0u);
    EXPECT_EQ(read(dio.handle, 5), 0x7386);
    EXPECT_EQ(dio.sim.coefficient_restores(), 1u);
}

}  // namespace
}  // namespace tarvix::test
