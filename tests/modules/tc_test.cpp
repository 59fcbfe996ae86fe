// Thermocouple library: scaling cases and cold-junction compensation.
#include <cmath>
#include <limits>
#include <utility>

#include "rig.h"
#include "tarvix/Tarvix7373r.h"

namespace tarvix::test {
namespace {

// The tests drive a simulated 7373 through the TC_ calls, planting the registers a call reads or
// checking the registers and the request log after a write. Cached value 35 ties the reading tests
// together: it holds the range code that scales a count, and 255 there makes the next reading
// fetch register 11 first. Refusals are checked by status and by what stays untouched.
constexpr uint32_t kBase = TARVIX_BASE_TC;

TEST(Thermocouple, ReadingsScaleByTheCodeInForce) {
    // The code picks the divisor: count -2700 at code 16 is -270.0 (tenths), 2500 at code 5 is 2.5
    // (thousandths), and codes 7, 41 and 200 leave the count as it is.
    struct Case {
        uint8_t code;
        int16_t count;
        double value;
    } cases[] = {{16, -2700, -270.0}, {5, 2500, 2.5}, {0, 75, 7.5},
                 {7, 1234, 1234.0},   {41, -5, -5.0}, {200, 321, 321.0}};
    Rig rig(7373);
    for (const Case& c : cases) {
        Orvam_SetCachedValue(rig.handle, 35, c.code);
        // Registers count from 1 and channels from 0, so channel 3 reads input register 4.
        rig.set_input(4, static_cast<uint16_t>(c.count));
        double value = 0;
        EXPECT_EQ(TC_GetAI(rig.handle, 3, &value), kBase);
        EXPECT_DOUBLE_EQ(value, c.value) << "code " << int(c.code);
    }
}

TEST(Thermocouple, SettingTheRangeSparesTheLookupUnlessTheCodeIs255) {
    Rig rig(7373);
    EXPECT_EQ(TC_SetInputRange(rig.handle, 17), TARVIX_BASE_INPUT_RANGE);
    rig.set_input(1, 123);
    double value = 0;
    EXPECT_EQ(TC_GetAI(rig.handle, 0, &value), kBase);
    EXPECT_DOUBLE_EQ(value, 12.3);
    // No read of register 11 stands between the two: the setter left code 17 in the cache, and 123
    // became 12.3 with it.
    EXPECT_EQ(rig.log(), (std::vector<Request>{req(6, 11, 1, {17}), req(4, 1, 1)}));
    // A module that took 255 would leave "nothing cached": the next reading looks the range up again.
    Orvam_SetCachedValue(rig.handle, 35, 255);
    rig.sim.clear_log();
    EXPECT_EQ(TC_GetAI(rig.handle, 0, &value), kBase);
    EXPECT_EQ(rig.log(), (std::vector<Request>{req(3, 11, 1), req(4, 1, 1)}));
}

TEST(Thermocouple, ColdJunctionTemperatureInTenths) {
    Rig rig(7373);
    double celsius = 0;
    // The value is the decimal the tenths spell, exactly (no 25.200000000000003).
    for (auto [counts, expected] : {std::pair{-25, -2.5}, {252, 25.2}, {3, 0.3}, {-1, -0.1}}) {
        rig.set_holding(32, static_cast<uint16_t>(counts));
        EXPECT_EQ(TC_GetCJCValue(rig.handle, &celsius), kBase);
        EXPECT_EQ(celsius, expected) << counts;
    }
    // A null result pointer is accepted and the call still reports success.
    EXPECT_EQ(TC_GetCJCValue(rig.handle, nullptr), kBase);
    // Exception 4 comes back as 0x80 + 4; the 9 set beforehand shows that a failed read leaves the
    // caller's value alone.
    rig.fail_once(3, 32, 4);
    celsius = 9;
    EXPECT_EQ(TC_GetCJCValue(rig.handle, &celsius), kBase + 0x84);
    EXPECT_EQ(celsius, 9);
}

TEST(Thermocouple, OffsetIsTruncatedHundredths) {
    // 0.29 * 100 is 28.999999999999996 as a double, so truncation gives 28 where rounding would
    // give 29. Negative offsets are stored in two's complement: -1.5 is -150, or 0xFF6A.
    struct Case {
        double celsius;
        uint16_t word;
    } cases[] = {{-1.5, 0xFF6A},  {0.29, 28},        {99.99, 9999},   {-99.99, static_cast<uint16_t>(-9999)},
                 {327.67, 32767}, {-327.68, 0x8000}, {327.679, 32767}};
    Rig rig(7373);
    for (const Case& c : cases) {
        EXPECT_EQ(TC_SetCJCOffset(rig.handle, c.celsius), kBase) << c.celsius;
        EXPECT_EQ(rig.holding(34), c.word) << c.celsius;
    }
}

TEST(Thermocouple, OffsetsThatWouldWrapAreRefused) {
    Rig rig(7373);
    const double inf = std::numeric_limits<double>::infinity();
    // 327.68 would be 32768 and -327.69 would be -32769, each one past what a signed 16-bit word
    // holds.
    for (double celsius : {327.68, -327.69, 1000.0, std::nan(""), inf, -inf})
        EXPECT_EQ(TC_SetCJCOffset(rig.handle, celsius), kBase + 8) << celsius;
    EXPECT_TRUE(rig.log().empty());
}

TEST(Thermocouple, CalibrationWritesTheCommand) {
    Rig rig(7373);
    EXPECT_EQ(TC_CalibrateCJC(rig.handle), kBase);
    EXPECT_EQ(rig.log(), std::vector<Request>{req(6, 33, 1, {0xFF00})});
}

}  // namespace
}  // namespace tarvix::test
