// The system library against a simulated module.
#include <cmath>
#include <cstring>
#include <limits>

#include "rig.h"

namespace tarvix::test {
namespace {

// Runs the system library against a simulated module and compares three things with exact
// expectations: the status returned, the requests in the simulator's log, and the registers or
// buffers left behind. Where a Rig is used, its constructor opens the connection and clears the
// log, so the log then holds just the test body's requests. Success is 0 for some functions and
// kBase for others, so the expected status must match the function called. The status text and
// address tests at the end need no module.
constexpr uint32_t kBase = TARVIX_BASE_SYSTEM;

// Register 1 is the switch, 0xFF00 for on and 0 for off, and register 3 takes the reset. The log
// comparison also fixes the order and proves that no further request is sent.
TEST(SystemWatchdog, SwitchesAndResetsThroughRegistersOneAndThree) {
    Rig rig(7362);
    EXPECT_EQ(SYS_EnableWatchDog(rig.handle), 0u);
    EXPECT_EQ(SYS_ResetWatchDog(rig.handle), 0u);
    EXPECT_EQ(SYS_DisableWatchDog(rig.handle), 0u);
    std::vector<Request> expected = {req(6, 1, 1, {0xFF00}), req(6, 3, 1, {0xFF00}), req(6, 1, 1, {0})};
    EXPECT_EQ(rig.log(), expected);
}

// The register counts tenths of a second: 0.05 is 0.5 tenths and becomes 1, read back as 0.1,
// while 0.04 becomes 0. 6553.54 is 65535.4 tenths and still rounds down to 65535, the largest
// count a register holds.
TEST(SystemWatchdog, TimeoutsRoundHalfAwayFromZeroInTenths) {
    struct Case {
        double timeout;
        uint16_t count;
        double read_back;
    } cases[] = {{2.5, 25, 2.5}, {0.04, 0, 0.0},          {0.05, 1, 0.1},
                 {0.3, 3, 0.3},  {6553.5, 65535, 6553.5}, {6553.54, 65535, 6553.5}};
    Rig rig(7373);
    for (const Case& c : cases) {
        // The log grows over the life of the Rig, so without this each case would be compared with
        // the earlier cases' requests as well.
        rig.sim.clear_log();
        EXPECT_EQ(SYS_SetWatchDogConfig(rig.handle, 1, c.timeout), 0u) << c.timeout;
        std::vector<Request> expected = {req(6, 1, 1, {0xFF00}), req(6, 2, 1, {c.count})};
        EXPECT_EQ(rig.log(), expected) << c.timeout;
        int32_t on = 0;
        double timeout = -1;
        EXPECT_EQ(SYS_GetWatchDogConfig(rig.handle, &on, &timeout), 0u);
        EXPECT_EQ(on, 1);
        // Exact equality depends on how the count is scaled: 3 / 10.0 is the double 0.3, but 3 *
        // 0.1 is 0.30000000000000004 and would fail here.
        EXPECT_EQ(timeout, c.read_back) << c.timeout;  // the decimal itself, exactly
    }
}

TEST(SystemWatchdog, TimeoutsThatWouldWrapAreRefusedWithoutATransfer) {
    Rig rig(7373);
    const double inf = std::numeric_limits<double>::infinity();
    for (double t : {-1.26, -0.01, 6553.55, 6553.6, 1e12, std::nan(""), inf, -inf}) {
        EXPECT_EQ(SYS_SetWatchDogConfig(rig.handle, 1, t), kBase + 8) << t;
    }
    EXPECT_TRUE(rig.log().empty());
}

// The switch is written before the time-out, so a refused switch must end the call. The log keeps
// the refused request, hence one entry and none for register 2.
TEST(SystemWatchdog, FailedSwitchLeavesTheTimeoutUnwritten) {
    Rig rig(7373);
    rig.fail_once(6, 1, 4);
    EXPECT_EQ(SYS_SetWatchDogConfig(rig.handle, 0, 2.5), ORVAM_EXCEPTION_BASE + 4);
    EXPECT_EQ(rig.log().size(), 1u);
}

TEST(SystemWatchdog, ConfigReadSkipsNullPointersAndStopsAtAFailure) {
    Rig rig(7373);
    rig.set_holding(1, 0x0001);
    // 0xFFF3 is 65523 tenths, so 6552.3; read as a signed word it would be -13 and give -1.3.
    rig.set_holding(2, 0xFFF3);
    EXPECT_EQ(SYS_GetWatchDogConfig(rig.handle, nullptr, nullptr), 0u);
    EXPECT_TRUE(rig.log().empty());
    double timeout = 0;
    EXPECT_EQ(SYS_GetWatchDogConfig(rig.handle, nullptr, &timeout), 0u);
    EXPECT_NEAR(timeout, 6552.3, 1e-9);
    EXPECT_EQ(rig.log(), std::vector<Request>{req(3, 2, 1)});

    rig.sim.clear_log();
    // The switch in register 1 is read first. When that fails neither output may change, which the
    // starting values 7 and -1 make visible, and register 2 is not asked for.
    rig.fail_once(3, 1, 2);
    int32_t on = 7;
    timeout = -1;
    EXPECT_EQ(SYS_GetWatchDogConfig(rig.handle, &on, &timeout), ORVAM_EXCEPTION_BASE + 2);
    EXPECT_EQ(on, 7);
    EXPECT_EQ(timeout, -1);
    EXPECT_EQ(rig.log().size(), 1u);
}

// Two characters share a register, the first in the high byte: 'a','b' is 0x6162 and 'c',0 is
// 0x6300. Zero bytes do not end the text, and the seventh character 'x' is never sent.
TEST(SystemPassword, RoundTripsSixCharactersIncludingNulBytes) {
    Rig rig(7386);
    TarvixPassword set{1, {'a', 'b', 'c', 0, 0, 0, 'x'}};
    EXPECT_EQ(SYS_SetPassword(rig.handle, &set), kBase);
    std::vector<Request> expected = {req(6, 1000, 1, {1}), req(6, 1001, 1, {0x6162}), req(6, 1002, 1, {0x6300}),
                                     req(6, 1003, 1, {0})};
    EXPECT_EQ(rig.log(), expected);
    TarvixPassword got;
    // Filling the record with 0x55 first shows that the read writes all seven text bytes,
    // including the terminating zero, and does not rely on a cleared record.
    std::memset(&got, 0x55, sizeof got);
    EXPECT_EQ(SYS_GetPassword(rig.handle, &got), kBase);
    EXPECT_EQ(got.enabled, 1);
    EXPECT_EQ(std::memcmp(got.text, "abc\0\0\0\0", 7), 0);
}

// The text in the record is ignored when `enabled` is 0: \"secret\" must not reach the registers,
// which end at zero instead of keeping 0x4141.
TEST(SystemPassword, DisablingClearsAllFourRegisters) {
    Rig rig(7373);
    for (int n = 1000; n <= 1003; ++n) rig.set_holding(n, 0x4141);
    TarvixPassword off{0, {'s', 'e', 'c', 'r', 'e', 't', 0}};
    EXPECT_EQ(SYS_SetPassword(rig.handle, &off), kBase);
    for (int n = 1000; n <= 1003; ++n) EXPECT_EQ(rig.holding(n), 0) << n;
}

TEST(SystemPassword, OnlyTheValueOneCountsAsInForce) {
    Rig rig(7373);
    rig.set_holding(1000, 2);
    // Starting from 9 shows that the call really stores 0 and does not just leave the field alone.
    TarvixPassword got{9, {}};
    EXPECT_EQ(SYS_GetPassword(rig.handle, &got), kBase);
    EXPECT_EQ(got.enabled, 0);
}

TEST(SystemPassword, FailuresAndNullRecords) {
    Rig rig(7373);
    EXPECT_EQ(SYS_GetPassword(rig.handle, nullptr), kBase + 8);
    EXPECT_EQ(SYS_SetPassword(rig.handle, nullptr), kBase + 8);
    EXPECT_TRUE(rig.log().empty());

    // The writes go out one register at a time from 1000, so failing 1002 leaves 1000 and 1001
    // written and 1003 untried: three log entries. The status byte 0x84 is 0x80 plus exception
    // code 4.
    rig.fail_once(6, 1002, 4);
    TarvixPassword set{1, {'q', 'w', 'e', 'r', 't', 'y', 0}};
    EXPECT_EQ(SYS_SetPassword(rig.handle, &set), kBase + 0x84);
    EXPECT_EQ(rig.holding(1000), 1);
    EXPECT_EQ(rig.holding(1001), 0x7177);  // earlier registers stay written
    EXPECT_EQ(rig.holding(1002), 0);
    EXPECT_EQ(rig.log().size(), 3u);

    // A failed read must leave the caller's record as it was, so it is compared byte for byte with
    // a copy taken before.
    rig.fail_once(3, 1000, 2);
    TarvixPassword untouched{5, {'u', 'n', 't', 'o', 'u', 'c', 'h'}};
    TarvixPassword copy = untouched;
    EXPECT_EQ(SYS_GetPassword(rig.handle, &untouched), kBase + 0x82);
    EXPECT_EQ(std::memcmp(&copy, &untouched, sizeof copy), 0);
}

// The registers are shown as hexadecimal digits without leading zeros, so 0x00AB gives \"AB\" and
// the model code 0x7373 reads \"7373\". Both calls also leave the raw number in the connection's
// cache, under 36 for the model code and 5 for the firmware.
TEST(SystemIdentity, ModelCodeAndFirmwareAsHexTextCachedForLater) {
    Rig rig(7373);
    rig.set_holding(4, 0x00AB);
    char name[20] = {};
    char firmware[5] = {};
    EXPECT_EQ(SYS_GetModuleName(rig.handle, name, sizeof name), 0u);
    EXPECT_STREQ(name, "7373");
    EXPECT_EQ(SYS_GetModuleFirmware(rig.handle, firmware, sizeof firmware), 0u);
    EXPECT_STREQ(firmware, "AB");
    uint32_t cached = 0;
    Orvam_GetCachedValue(rig.handle, 36, &cached);
    EXPECT_EQ(cached, 0x7373u);
    Orvam_GetCachedValue(rig.handle, 5, &cached);
    EXPECT_EQ(cached, 0xABu);
}

TEST(SystemIdentity, SmallOrNullBuffersMakeNoTransfer) {
    Rig rig(7373);
    // Four bytes hold the digits of a model code but not the terminating zero, so the call is
    // refused before anything is sent. A null buffer, by contrast, returns 0, also without a
    // transfer.
    char small[4] = {'z', 'z', 'z', 'z'};
    EXPECT_EQ(SYS_GetModuleName(rig.handle, small, sizeof small), kBase + 9);
    EXPECT_EQ(SYS_GetModuleFirmware(rig.handle, small, 0), kBase + 9);
    EXPECT_EQ(SYS_GetModuleName(rig.handle, nullptr, 20), 0u);
    EXPECT_EQ(small[0], 'z');
    EXPECT_TRUE(rig.log().empty());

    // The Rig has already read the model code once, yet this fault still reaches the caller, so
    // the name is read from the module again and not answered from the cache.
    rig.fail_once(3, 5, 4);
    char name[8] = "keep";
    EXPECT_EQ(SYS_GetModuleName(rig.handle, name, sizeof name), ORVAM_EXCEPTION_BASE + 4);
    EXPECT_STREQ(name, "keep");
}

// The restore command is written to register 5, the same register the model code is read from. The
// 0x0F0F must therefore act as a command and not replace the code, or the name would change.
TEST(SystemIdentity, RestoreCoefficientsKeepsTheModelCodeReadable) {
    Rig rig(7341);
    EXPECT_EQ(SYS_ResotreCoeff(rig.handle), kBase);
    EXPECT_EQ(rig.log(), std::vector<Request>{req(6, 5, 1, {0x0F0F})});
    EXPECT_EQ(rig.sim.coefficient_restores(), 1u);
    char name[8] = {};
    EXPECT_EQ(SYS_GetModuleName(rig.handle, name, sizeof name), 0u);
    EXPECT_STREQ(name, "7341");
    rig.fail_once(6, 5, 4);
    EXPECT_EQ(SYS_ResotreCoeff(rig.handle), kBase + 0x84);
}

TEST(SystemIdentity, ResetStatusIsReadEvenWithoutAPointer) {
    Rig rig(7373);
    rig.set_holding(6, 0xBEEF);
    EXPECT_EQ(SYS_GetResetStatus(rig.handle, nullptr), 0u);
    uint16_t status = 0;
    EXPECT_EQ(SYS_GetResetStatus(rig.handle, &status), 0u);
    EXPECT_EQ(status, 0xBEEF);
    // The outer parentheses keep the macro from splitting the braced list at the comma between its
    // two entries.
    EXPECT_EQ(rig.log(), (std::vector<Request>{req(3, 6, 1), req(3, 6, 1)}));
}

TEST(SystemRaw, TransfersPassStraightToTheComponent) {
    Rig rig(7386);
    uint16_t words[3] = {7, 8, 9};
    EXPECT_EQ(SYS_WriteModuleValues(rig.handle, 52, words, 3, 3, 0), 0u);
    uint16_t back[3] = {};
    EXPECT_EQ(SYS_ReadModuleValues(rig.handle, ORVAM_AREA_HOLDING_REGISTERS, 52, back, 3, 3), 0u);
    EXPECT_EQ(back[2], 9);
    uint8_t bits = 0x81;
    EXPECT_EQ(SYS_WriteDiscreteModuleValues(rig.handle, 1, &bits, 1, 8, 0), 0u);
    uint8_t got = 0;
    EXPECT_EQ(SYS_ReadDiscreteModuleValues(rig.handle, ORVAM_AREA_COILS, 1, &got, 1, 8), 0u);
    EXPECT_EQ(got, 0x81);
    // An unknown area returns the component's own status, without the system library's base added.
    EXPECT_EQ(SYS_ReadModuleValues(rig.handle, 7, 1, back, 1, 1), ORVAM_INVALID_ARGUMENT);
}

// A code is a library base plus a status byte. Bytes from 0x80 carry the module's exception code,
// so 0x82 is exception 2, and one without a wording, such as 0x8A, is shown in hexadecimal. 0xFF
// is the exception to this and means a bad selection. Without a known base, 0x42 is still
// explained as a byte, while 0x12345678 is reported whole.
TEST(SystemStatusText, NamesTheLibraryAndTheByteAsASentence) {
    struct Case {
        uint32_t code;
        const char* text;
    } cases[] = {
        {0, "success"},
        {ORVAM_TIMEOUT, "the module did not answer within the time-out"},
        {ORVAM_INVALID_ARGUMENT, "invalid argument passed to the register access component"},
        {TARVIX_BASE_SYSTEM + 9, "system library: the buffer is too small, nothing was sent to the module"},
        {TARVIX_BASE_TC + 0x82, "thermocouple input library: the module refused the request: illegal data address"},
        {TARVIX_BASE_INPUT_RANGE + 0x83, "input range functions: the module refused the request: illegal data value"},
        {TARVIX_BASE_RTD + 0xFF, "RTD input library: nothing was chosen, or the selector is not recognised"},
        {TARVIX_BASE_AI + 0x10, "voltage/current input library: invalid handle: never opened, or already released"},
        {TARVIX_BASE_DIO + 0x8A, "digital I/O library: the module refused the request with exception 0x0A"},
        {TARVIX_BASE_AO + 0x42, "analog output library: unknown status byte 0x42"},
        {0x42, "unknown status byte 0x42"},
        {0x12345678, "unknown status code 0x12345678"},
    };
    for (const Case& c : cases) EXPECT_STREQ(SYS_GetStatusText(c.code), c.text);
}

TEST(SystemAddress, CheckAddressTakesOnlyTheKitsDottedQuad) {
    for (const char* good : {"0.0.0.0", "10.1.2.3", "192.168.100.200", "255.255.255.255"})
        EXPECT_EQ(SYS_CheckAddress(good), 0u) << good;
    for (const char* bad : {"010.0.0.1", "0x7f.1.1.1", "1.2.3", "1.2.3.4.5", " 1.2.3.4", "1.2.3.4 ", "1.2.3.4:502",
                            "256.1.1.1", "1..2.3", "1.2.3.", "1.2.3.1000", "", "localhost"})
        EXPECT_EQ(SYS_CheckAddress(bad), static_cast<uint32_t>(TARVIX_STATUS_INVALID_ARGUMENT)) << bad;
    EXPECT_EQ(SYS_CheckAddress(nullptr), static_cast<uint32_t>(TARVIX_STATUS_INVALID_ARGUMENT));
}

}  // namespace
}  // namespace tarvix::test
