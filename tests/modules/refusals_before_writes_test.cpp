// Refused calls write nothing: the request log of a simulated module shows no
// write after a peer-to-peer or trap address refusal.
#include "rig.h"
#include "tarvix/Tarvix7319r.h"
#include "tarvix/Tarvix7341r.h"
#include "tarvix/Tarvix7362r.h"
#include "tarvix/Tarvix7373r.h"
#include "tarvix/Tarvix7386r.h"

namespace tarvix::test {
namespace {

// Each test builds a simulated module, calls the library under test and then reads the simulator's
// request log to see what was sent. has_write looks for the Modbus write functions (5 and 15 for
// coils, 6 and 16 for registers), so a read made along the way does not fail a test. The peer and
// trap tests share one list of malformed texts, and the trap test runs over a table with one row
// per model.
bool has_write(const std::vector<Request>& log) {
    for (const Request& r : log)
        if (r.function == 5 || r.function == 6 || r.function == 15 || r.function == 16) return true;
    return false;
}

// Texts a lenient reader would take for another address (octal, hex, short
// forms) or that are no address at all.
constexpr const char* kNotDottedQuads[] = {
    "010.0.0.1", "0x7f.1.1.1", "1.2.3", "127.0.0.01",     "256.1.1.1",  "1.2.3.4.",        " 1.2.3.4",
    "1.2.3.4 ",  "1..2.3",     "",      "not an address", "1.2.3.4:80", "255.255.255.255",
};

TEST(PeerToPeerRefusals, NullOrMalformedAddressEnablesNothing) {
    Rig rig(7386);
    rig.set_holding(94, 0);
    // Both values have the lowest bit set; the switch-off test below passes 0 and gets by with a
    // null address.
    for (uint32_t flags : {1u, 3u}) {
        TarvixPpioPeer peer{.size = sizeof(TarvixPpioPeer), .flags = flags, .address = nullptr};
        EXPECT_EQ(DIO_SetPPIO(rig.handle, TARVIX_PPIO_PEER, &peer), TARVIX_BASE_DIO + TARVIX_STATUS_INVALID_ARGUMENT);
        for (const char* text : kNotDottedQuads) {
            // data() of a non-const string gives a writable buffer. It outlives the call that uses
            // it, and address is pointed at the new copy on every pass.
            std::string copy = text;
            peer.address = copy.data();
            EXPECT_EQ(DIO_SetPPIO(rig.handle, TARVIX_PPIO_PEER, &peer),
                      TARVIX_BASE_DIO + TARVIX_STATUS_INVALID_ARGUMENT)
                << text;
        }
    }
    EXPECT_FALSE(has_write(rig.log()));
    EXPECT_EQ(rig.holding(94), 0);
}

TEST(PeerToPeerRefusals, SwitchingOffNeedsNoAddress) {
    Rig rig(7386);
    rig.set_holding(94, 1);
    TarvixPpioPeer peer{.size = sizeof(TarvixPpioPeer), .flags = 0, .address = nullptr};
    EXPECT_EQ(DIO_SetPPIO(rig.handle, TARVIX_PPIO_PEER, &peer), TARVIX_BASE_DIO);
    // Comparing the whole log also rules out a read beforehand and a write to the address
    // registers.
    EXPECT_EQ(rig.log(), std::vector<Request>{req(6, 94, 1, {0})});
}

struct TrapSetter {
    int model;
    uint32_t base;
    uint32_t (*set)(uint32_t handle, uint32_t slot, const char* address);
    int first_register;  // slot 1, low half
};

// clang-format off
constexpr TrapSetter kTrapSetters[] = {
    {.model = 7373, .base = TARVIX_BASE_TC, .set = TC_SetSnmpTrapIP, .first_register = 36},
    {.model = 7362, .base = TARVIX_BASE_AI, .set = AI_SetSnmpTrapIP, .first_register = 0},
    {.model = 7341, .base = TARVIX_BASE_RTD, .set = RTD_SetSnmpTrapIP, .first_register = 0},
    {.model = 7319, .base = TARVIX_BASE_AO, .set = AO_SetSnmpTrapIP, .first_register = 0},
    {.model = 7386, .base = TARVIX_BASE_DIO, .set = DIO_SetSnmpTrapIP, .first_register = 99},
};
// clang-format on

TEST(TrapAddressRefusals, OnlyFourDecimalPartsAreStored) {
    for (const TrapSetter& t : kTrapSetters) {
        Rig rig(t.model);
        for (const char* text : kNotDottedQuads)
            EXPECT_EQ(t.set(rig.handle, 1, text), t.base + TARVIX_STATUS_INVALID_ARGUMENT) << t.model << " " << text;
        EXPECT_FALSE(has_write(rig.log())) << t.model;
        // Drops whatever the refused calls logged, so that the size check below counts the
        // accepted call alone.
        rig.sim.clear_log();
        EXPECT_EQ(t.set(rig.handle, 2, "10.0.200.7"), t.base) << t.model;
        // Low half first: 200.7 then 10.0.
        std::vector<Request> log = rig.log();
        // An assertion that stops the test, because log[0] and log[1] are indexed next.
        ASSERT_EQ(log.size(), 2u) << t.model;
        EXPECT_EQ(log[0].values, std::vector<uint16_t>{200 << 8 | 7}) << t.model;
        EXPECT_EQ(log[1].values, std::vector<uint16_t>{10 << 8 | 0}) << t.model;
        // A row with first_register 0 skips the position check. A slot takes two registers, so
        // slot 2 starts two further on: 36 + 2 = 38 for the 7373, 99 + 2 = 101 for the 7386.
        if (t.first_register != 0) {
            EXPECT_EQ(log[0].first, t.first_register + 2) << t.model;
        }
    }
}

}  // namespace
}  // namespace tarvix::test
