// What every module library shares: divisor tables, range lookup, SNMP trap settings.
#include <cstring>
#include <string>

#include "rig.h"
#include "tarvix/Tarvix7319r.h"
#include "tarvix/Tarvix7341r.h"
#include "tarvix/Tarvix7362r.h"
#include "tarvix/Tarvix7373r.h"
#include "tarvix/Tarvix7386r.h"

namespace tarvix::test {
namespace {

// The divisor tables as the module documentation gives them.
struct DivisorRow {
    // Both ends are inclusive, and the rows join without a gap from 0 to 255, so the loop below
    // meets each code once.
    int first, last;
    // Readings and limits can scale differently: codes 14 to 22 and 32 to 40 divide a reading by
    // 10 but leave a limit whole.
    double reading, limit;
};
constexpr DivisorRow kDivisors[] = {
    {0, 3, 10, 10},       {4, 6, 1000, 1000}, {7, 7, 1, 1},   {8, 10, 1000, 1000}, {11, 12, 10, 10},
    {13, 13, 1000, 1000}, {14, 22, 10, 1},    {23, 31, 1, 1}, {32, 40, 10, 1},     {41, 255, 1, 1},
};

// The code goes straight into the handle's cache under key 35, so no range register has to be set
// up. For code 16 the raw -12345 reads as -1234.5 while the limit stays 3000.
TEST(FrameDivisors, EveryCodeScalesReadingsAndLimitsByItsTableRow) {
    Rig rig(7362);
    rig.set_input(1, static_cast<uint16_t>(-12345));
    rig.set_holding(15, 3000);
    for (const DivisorRow& row : kDivisors) {
        for (int code = row.first; code <= row.last; ++code) {
            ASSERT_EQ(Orvam_SetCachedValue(rig.handle, 35, static_cast<uint32_t>(code)), 0u);
            if (code == 255) continue;  // 255 means "nothing cached"
            double reading = 0, limit = 0;
            ASSERT_EQ(AI_GetAI(rig.handle, 0, &reading), TARVIX_BASE_AI);
            ASSERT_EQ(AI_GetAlarmLimits(rig.handle, 0, &limit, nullptr), TARVIX_BASE_AI);
            EXPECT_DOUBLE_EQ(reading, -12345 / row.reading) << "code " << code;
            EXPECT_DOUBLE_EQ(limit, 3000 / row.limit) << "code " << code;
        }
    }
}

// One module library's trap functions and registers.
struct TrapLibrary {
    const char* name;
    int model;
    uint32_t base;
    // Holding registers. A slot takes two, so slot n starts at first_slot + 2 * (n - 1); for AI
    // the four slots fill 33 to 40, with the reset command at 41. A reset of 0 goes with a null
    // reset_traps.
    int count, first_slot, reset;
    uint32_t (*set_count)(uint32_t, uint32_t);
    uint32_t (*get_count)(uint32_t, uint8_t*);
    uint32_t (*set_ip)(uint32_t, uint32_t, const char*);
    uint32_t (*get_ip)(uint32_t, uint32_t, char*);
    uint32_t (*reset_traps)(uint32_t);
};

// GoogleTest finds this through the argument's namespace; without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const TrapLibrary& lib, std::ostream* os) { *os << lib.name; }

// clang-format off
const TrapLibrary kTrapLibraries[] = {
    {.name = "AI", .model = 7362, .base = TARVIX_BASE_AI, .count = 32, .first_slot = 33, .reset = 41,
     .set_count = AI_SetSnmpTrapCount, .get_count = AI_GetSnmpTrapCount, .set_ip = AI_SetSnmpTrapIP,
     .get_ip = AI_GetSnmpTrapIP, .reset_traps = AI_ResetSnmpTrap},
    {.name = "TC", .model = 7373, .base = TARVIX_BASE_TC, .count = 35, .first_slot = 36, .reset = 44,
     .set_count = TC_SetSnmpTrapCount, .get_count = TC_GetSnmpTrapCount, .set_ip = TC_SetSnmpTrapIP,
     .get_ip = TC_GetSnmpTrapIP, .reset_traps = TC_ResetSnmpTrap},
    {.name = "RTD", .model = 7341, .base = TARVIX_BASE_RTD, .count = 35, .first_slot = 36, .reset = 44,
     .set_count = RTD_SetSnmpTrapCount, .get_count = RTD_GetSnmpTrapCount, .set_ip = RTD_SetSnmpTrapIP,
     .get_ip = RTD_GetSnmpTrapIP, .reset_traps = RTD_ResetSnmpTrap},
    {.name = "AO", .model = 7319, .base = TARVIX_BASE_AO, .count = 29, .first_slot = 30, .reset = 0,
     .set_count = AO_SetSnmpTrapCount, .get_count = AO_GetSnmpTrapCount, .set_ip = AO_SetSnmpTrapIP,
     .get_ip = AO_GetSnmpTrapIP, .reset_traps = nullptr},
    {.name = "DIO", .model = 7386, .base = TARVIX_BASE_DIO, .count = 98, .first_slot = 99, .reset = 107,
     .set_count = DIO_SetSnmpTrapCount, .get_count = DIO_GetSnmpTrapCount, .set_ip = DIO_SetSnmpTrapIP,
     .get_ip = DIO_GetSnmpTrapIP, .reset_traps = DIO_ResetSnmpTrap},
};
// clang-format on

class FrameTraps : public ::testing::TestWithParam<TrapLibrary> {};

// The list as it comes back: texts with their NULs, up to the double NUL.
std::string list_of(const char* buffer) {
    std::string out;
    // Stepping strlen + 1 lands on the next text or on the closing NUL, which ends the loop. An
    // empty list starts with NUL and gives an empty string.
    for (const char* p = buffer; *p != '\0'; p += std::strlen(p) + 1) out += std::string(p) + ";";
    return out;
}

TEST_P(FrameTraps, CountKeepsTheLowByte) {
    const TrapLibrary& lib = GetParam();
    Rig rig(lib.model);
    EXPECT_EQ(lib.set_count(rig.handle, 0x1FF), lib.base);
    EXPECT_EQ(rig.holding(lib.count), 0x00FF);
    rig.set_holding(lib.count, 0x0103);
    uint8_t count = 0;
    EXPECT_EQ(lib.get_count(rig.handle, &count), lib.base);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(lib.get_count(rig.handle, nullptr), lib.base);
    // One write and two reads: the call with a null pointer still goes to the module. Values
    // placed through set_holding do not count.
    EXPECT_EQ(rig.log().size(), 3u);
}

TEST_P(FrameTraps, AddressesGoLowHalfFirstAndListUpToTheFirstEmptySlot) {
    const TrapLibrary& lib = GetParam();
    Rig rig(lib.model);
    EXPECT_EQ(lib.set_ip(rig.handle, 1, "10.20.30.40"), lib.base);
    EXPECT_EQ(rig.log(),
              (std::vector<Request>{req(6, lib.first_slot, 1, {0x1E28}), req(6, lib.first_slot + 1, 1, {0x0A14})}));
    EXPECT_EQ(lib.set_ip(rig.handle, 0x103, "192.168.1.7"), lib.base);  // only the low byte counts
    char list[TARVIX_TRAP_LIST_SIZE];
    EXPECT_EQ(lib.get_ip(rig.handle, 0, list), lib.base);
    EXPECT_EQ(list_of(list), "10.20.30.40;");  // slot 2 is empty
    EXPECT_EQ(lib.set_ip(rig.handle, 2, "1.2.3.4"), lib.base);
    EXPECT_EQ(lib.get_ip(rig.handle, 0, list), lib.base);
    EXPECT_EQ(list_of(list), "10.20.30.40;1.2.3.4;192.168.1.7;");
    // An all-zero address empties the slot. Slots 2 and 3 still hold theirs, yet the list now
    // stops at slot 1 and comes back empty.
    EXPECT_EQ(lib.set_ip(rig.handle, 1, "0.0.0.0"), lib.base);
    EXPECT_EQ(lib.get_ip(rig.handle, 0, list), lib.base);
    EXPECT_EQ(list[0], '\0');
}

// Fifteen characters and a NUL make 16 bytes, four of them 64, and the closing NUL is byte 65, at
// index 64. The x kept at index 65 shows that nothing is written past it.
TEST_P(FrameTraps, FourLongestAddressesFillExactlySixtyFiveBytes) {
    const TrapLibrary& lib = GetParam();
    Rig rig(lib.model);
    for (uint32_t slot = 1; slot <= 4; ++slot) ASSERT_EQ(lib.set_ip(rig.handle, slot, "255.255.255.254"), lib.base);
    char list[80];
    std::memset(list, 'x', sizeof list);
    EXPECT_EQ(lib.get_ip(rig.handle, 0, list), lib.base);
    EXPECT_EQ(list[63], '\0');
    EXPECT_EQ(list[64], '\0');
    EXPECT_EQ(list[65], 'x');
    EXPECT_EQ(rig.log().back(), req(3, lib.first_slot, 8));
}

// Slots run from 1 to 4. The empty log shows that arguments are checked before any request. A null
// list is refused here, whereas get_count accepts a null pointer.
TEST_P(FrameTraps, BadSlotsTextsAndBuffersAreRefusedWithoutATransfer) {
    const TrapLibrary& lib = GetParam();
    Rig rig(lib.model);
    EXPECT_EQ(lib.set_ip(rig.handle, 0, "1.2.3.4"), lib.base + 8);
    EXPECT_EQ(lib.set_ip(rig.handle, 5, "1.2.3.4"), lib.base + 8);
    EXPECT_EQ(lib.set_ip(rig.handle, 1, "255.255.255.255"), lib.base + 8);
    EXPECT_EQ(lib.set_ip(rig.handle, 1, "not an address"), lib.base + 8);
    EXPECT_EQ(lib.set_ip(rig.handle, 1, nullptr), lib.base + 8);
    EXPECT_EQ(lib.get_ip(rig.handle, 0, nullptr), lib.base + 8);
    EXPECT_TRUE(rig.log().empty());
}

TEST_P(FrameTraps, FailedTransfersLeaveWhatTheModuleHad) {
    const TrapLibrary& lib = GetParam();
    Rig rig(lib.model);
    ASSERT_EQ(lib.set_ip(rig.handle, 2, "10.0.0.1"), lib.base);
    int low = lib.first_slot + 2, high = low + 1;

    rig.fail_once(6, low, 4);  // first write fails: the slot is unchanged
    // A Modbus exception comes back as 0x80 plus its code on top of the library's base, so
    // exception 4 gives 0x84.
    EXPECT_EQ(lib.set_ip(rig.handle, 2, "172.16.5.6"), lib.base + 0x84);
    EXPECT_EQ(rig.holding(low), 0x0001);
    EXPECT_EQ(rig.holding(high), 0x0A00);

    rig.fail_once(6, high, 4);  // second write fails: new low half, old high half
    EXPECT_EQ(lib.set_ip(rig.handle, 2, "172.16.5.6"), lib.base + 0x84);
    EXPECT_EQ(rig.holding(low), 0x0506);
    EXPECT_EQ(rig.holding(high), 0x0A00);

    rig.fail_once(3, lib.first_slot, 2);
    char list[TARVIX_TRAP_LIST_SIZE] = "untouched";
    EXPECT_EQ(lib.get_ip(rig.handle, 0, list), lib.base + 0x82);
    EXPECT_STREQ(list, "untouched");
}

TEST_P(FrameTraps, ResetWritesTheCommandValue) {
    const TrapLibrary& lib = GetParam();
    if (lib.reset_traps == nullptr) GTEST_SKIP() << "the analog output module has no trap reset";
    Rig rig(lib.model);
    EXPECT_EQ(lib.reset_traps(rig.handle), lib.base);
    EXPECT_EQ(rig.log(), std::vector<Request>{req(6, lib.reset, 1, {0xFF00})});
}

INSTANTIATE_TEST_SUITE_P(Libraries, FrameTraps, ::testing::ValuesIn(kTrapLibraries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvix::test
