// Digital I/O library against a simulated 7386: inputs, outputs, mode words, commands.
#include "rig.h"
#include "tarvix/Tarvix7386r.h"

namespace tarvix::test {
namespace {

// A successful call returns this base itself rather than 0, and a failure adds its code to it, so
// comparing with kBase tests for success. The pattern commands and the trap helpers below answer
// without the base.
constexpr uint32_t kBase = TARVIX_BASE_DIO;
constexpr uint32_t kInvalid = kBase + TARVIX_STATUS_INVALID_ARGUMENT;

TEST(DigitalInputsOutputs, PatternsArePackedFromBitZero) {
    Rig rig(7386);
    // Channel n lies at Modbus address n + 1. DI0, DI3 and DI7 give 0x01 + 0x08 + 0x80 = 0x89 in
    // the first byte; DI8 and DI13 become bits 0 and 5 of the second, 0x21.
    const int inputs_on[] = {0, 3, 7, 8, 13};  // DI0, DI3, DI7, DI8, DI13
    for (int n : inputs_on) rig.sim.set(Area::DiscreteInputs, n + 1, 1);
    for (int n : {1, 6}) rig.sim.set(Area::Coils, n + 1, 1);  // DO1, DO6
    uint8_t in[2] = {}, out = 0;
    EXPECT_EQ(DIO_GetDIO(rig.handle, in, &out), kBase);
    EXPECT_EQ(in[0], 0x89);
    EXPECT_EQ(in[1], 0x21);
    EXPECT_EQ(out, 0x42);
    EXPECT_EQ(rig.log(), (std::vector<Request>{req(2, 1, 14), req(1, 1, 8)}));

    rig.sim.clear_log();
    // A null pointer skips its read, so these two calls together send a single request, and asking
    // for nothing still counts as success.
    EXPECT_EQ(DIO_GetDIO(rig.handle, nullptr, &out), kBase);
    EXPECT_EQ(DIO_GetDIO(rig.handle, nullptr, nullptr), kBase);
    EXPECT_EQ(rig.log(), std::vector<Request>{req(1, 1, 8)});
}

TEST(DigitalInputsOutputs, AFailedInputReadStopsBeforeTheOutputs) {
    Rig rig(7386);
    // The arguments are function code, first address and Modbus exception code. The library
    // reports an exception as 0x80 plus its code, so 4 comes back as 0x84.
    rig.fail_once(2, 1, 4);
    uint8_t in[2] = {0xAA, 0xAA}, out = 0xAA;
    EXPECT_EQ(DIO_GetDIO(rig.handle, in, &out), kBase + 0x84);
    EXPECT_EQ(in[0], 0xAA);
    EXPECT_EQ(out, 0xAA);
    EXPECT_EQ(rig.log(), std::vector<Request>{req(2, 1, 14)});

    // Now the inputs succeed and the coil read fails, so an error return does not mean that both
    // buffers are untouched.
    rig.fail_once(1, 1, 4);
    rig.sim.set(Area::DiscreteInputs, 2, 1);
    EXPECT_EQ(DIO_GetDIO(rig.handle, in, &out), kBase + 0x84);
    EXPECT_EQ(in[0], 0x02);  // the inputs stay written
    EXPECT_EQ(out, 0xAA);
}

TEST(DigitalInputsOutputs, OutputsAreWrittenAsCoils) {
    Rig rig(7386);
    // Bit 8 is dropped, and the remaining 0xA5 goes out lowest bit first, DO0 at coil 1.
    EXPECT_EQ(DIO_SetDOs(rig.handle, 0x1A5), kBase);
    EXPECT_EQ(DIO_SetDO(rig.handle, 3, 2), kBase);
    EXPECT_EQ(DIO_SetDO(rig.handle, 0x107, 0), kBase);  // channel 7: only the low byte counts
    EXPECT_EQ(rig.log(),
              (std::vector<Request>{req(15, 1, 8, {1, 0, 1, 0, 0, 1, 0, 1}), req(5, 4, 1, {1}), req(5, 8, 1, {0})}));
    uint8_t out = 0;
    EXPECT_EQ(DIO_GetDIO(rig.handle, nullptr, &out), kBase);
    // 0xA5 with bit 3 set is 0xAD, and clearing bit 7 leaves 0x2D.
    EXPECT_EQ(out, 0x2D);
    // A coil past DO7 is sent as asked; the module refuses it.
    EXPECT_EQ(DIO_SetDO(rig.handle, 8, 1), kBase + 0x82);
    EXPECT_EQ(rig.log().back(), req(5, 9, 1, {1}));
}

TEST(DigitalModes, WordsKeepOnlyTheirChannelsBits) {
    Rig rig(7386);
    // Fourteen inputs leave the mask 0x3FFF and eight outputs leave the low byte, so 0x1234 is
    // sent as 0x34.
    EXPECT_EQ(DIO_SetDIMode(rig.handle, 0xFFFF), kBase);
    EXPECT_EQ(DIO_SetDOMode(rig.handle, 0x1234), kBase);
    EXPECT_EQ(rig.log(), (std::vector<Request>{req(6, 12, 1, {0x3FFF}), req(6, 51, 1, {0x34})}));
    uint16_t di = 0, dout = 0;
    EXPECT_EQ(DIO_GetDIMode(rig.handle, &di), kBase);
    EXPECT_EQ(DIO_GetDOMode(rig.handle, &dout), kBase);
    EXPECT_EQ(di, 0x3FFF);
    EXPECT_EQ(dout, 0x34);
    rig.sim.clear_log();
    EXPECT_EQ(DIO_GetDIMode(rig.handle, nullptr), kInvalid);
    EXPECT_EQ(DIO_GetDOMode(rig.handle, nullptr), kInvalid);
    EXPECT_TRUE(rig.log().empty());
}

TEST(DigitalCommands, DefaultComposesAndThePatternCommandsReturnTheComponentResult) {
    Rig rig(7386);
    EXPECT_EQ(DIO_SetDefault(rig.handle), kBase);
    EXPECT_EQ(DIO_SetPowerOnDO(rig.handle), 0u);
    EXPECT_EQ(DIO_SetSafetyDO(rig.handle), 0u);
    EXPECT_EQ(rig.log(),
              (std::vector<Request>{req(6, 6, 1, {0xFF00}), req(6, 7, 1, {0xFF00}), req(6, 8, 1, {0xFF00})}));
    // The same exception shows both conventions: DIO_SetDefault adds the base, the two pattern
    // commands return the bare code.
    rig.fail_once(6, 6, 4);
    EXPECT_EQ(DIO_SetDefault(rig.handle), kBase + 0x84);
    rig.fail_once(6, 7, 4);
    EXPECT_EQ(DIO_SetPowerOnDO(rig.handle), 0x84u);
    rig.fail_once(6, 8, 6);
    EXPECT_EQ(DIO_SetSafetyDO(rig.handle), 0x86u);
}

TEST(DigitalTrapHelpers, AnswerWithoutAnErrorBase) {
    Rig rig(7386);
    // Address k starts at 99 + 2 * (k - 1), here 101. The low half goes first: 2.3 is 0x0203, then
    // 10.1 is 0x0A01.
    EXPECT_EQ(DIO_SetSnmpTrapIpHelper(rig.handle, 2, "10.1.2.3", 99), 0u);
    EXPECT_EQ(rig.log(), (std::vector<Request>{req(6, 101, 1, {0x0203}), req(6, 102, 1, {0x0A01})}));
    char list[TARVIX_TRAP_LIST_SIZE];
    // Starting the read at 101 makes the address just written the first text in the list.
    EXPECT_EQ(DIO_GetSnmpTrapIpHelper(rig.handle, 0, list, 101), 0u);
    EXPECT_STREQ(list, "10.1.2.3");
    rig.sim.clear_log();
    EXPECT_EQ(DIO_SetSnmpTrapIpHelper(rig.handle, 1, "999.1.1.1", 99), 8u);
    EXPECT_EQ(DIO_SetSnmpTrapIpHelper(rig.handle, 1, nullptr, 99), 8u);
    EXPECT_EQ(DIO_GetSnmpTrapIpHelper(rig.handle, 0, nullptr, 99), 8u);
    EXPECT_TRUE(rig.log().empty());
    // Trap address 1 fills registers 99 and 100, so this fails the second write, after the low
    // half was accepted.
    rig.fail_once(6, 100, 4);
    EXPECT_EQ(DIO_SetSnmpTrapIpHelper(rig.handle, 1, "1.2.3.4", 99), 0x84u);
    rig.fail_once(3, 99, 2);
    EXPECT_EQ(DIO_GetSnmpTrapIpHelper(rig.handle, 0, list, 99), 0x82u);
}

TEST(DigitalInputsOutputs, AReleasedHandleIsAnErrorNotACrash) {
    Rig rig(7386);
    // The copy keeps the released value for the calls below once rig.handle is cleared.
    uint32_t handle = rig.handle;
    ASSERT_EQ(SYS_Release(handle), 0u);
    rig.handle = 0;
    uint8_t out = 0;
    EXPECT_EQ(DIO_GetDIO(handle, nullptr, &out), kBase + ORVAM_INVALID_HANDLE);
    EXPECT_EQ(DIO_SetPowerOnDO(handle), ORVAM_INVALID_HANDLE);
    EXPECT_EQ(DIO_SetSafetyDO(handle), ORVAM_INVALID_HANDLE);
    EXPECT_EQ(DIO_SetSnmpTrapIpHelper(handle, 1, "1.2.3.4", 99), ORVAM_INVALID_HANDLE);
    char list[TARVIX_TRAP_LIST_SIZE];
    EXPECT_EQ(DIO_GetSnmpTrapIpHelper(handle, 0, list, 99), ORVAM_INVALID_HANDLE);
}

}  // namespace
}  // namespace tarvix::test
