// Digital I/O logic rules and peer-to-peer settings against a simulated 7386.
#include <cstring>
#include <random>

#include "rig.h"
#include "tarvix/Tarvix7386r.h"

namespace tarvix::test {
namespace {

constexpr uint32_t kBase = TARVIX_BASE_DIO;
constexpr uint32_t kInvalid = kBase + TARVIX_STATUS_INVALID_ARGUMENT;

using Rules = TarvixLogicRule[8];

// The rule registers 52-131 as the module's register table places each field.
std::vector<std::pair<int, uint16_t>> expected_registers(const Rules& rules) {
    // The index is the register number itself. The array must start at zero because several rules
    // and terms are ORed into the same register.
    uint16_t r[132] = {};
    // Four 4-bit codes share a register, term j at bit 4 * j. The mask keeps a large code out of
    // its neighbour: 0x1F for term 2 adds 0x0F00.
    auto nibble = [&](int reg, int j, uint8_t code) { r[reg] |= static_cast<uint16_t>((code & 0xF) << (4 * j)); };
    // The 32 term flags span two registers. Rule 3, term 3 is bit 15, the top of the first; rule
    // 4, term 0 is bit 16, the bottom of the second.
    auto bit32 = [&](int low, int bit) { r[low + bit / 16] |= static_cast<uint16_t>(1u << (bit % 16)); };
    for (int i = 0; i < 8; ++i) {
        const TarvixLogicRule& rule = rules[i];
        if (rule.flag) r[52] |= static_cast<uint16_t>(1u << i);
        if (rule.word_flag) r[53] |= static_cast<uint16_t>(1u << i);
        for (int j = 0; j < 4; ++j) {
            nibble(54 + i, j, rule.a[j].first_code);
            nibble(62 + i, j, rule.a[j].second_code);
            nibble(70 + i, j, rule.b[j].first_code);
            nibble(78 + i, j, rule.b[j].second_code);
            if (rule.a[j].flag) bit32(86, 4 * i + j);
            if (rule.b[j].flag) bit32(96, 4 * i + j);
            // The whole byte is compared, not its low four bits. A second code of 0x12 is stored
            // as 2 in register 78 + i, yet leaves its place in 108 + i at zero.
            if (rule.b[j].second_code == 2) nibble(108 + i, j, rule.b[j].first_code);
        }
        // Only the first A-term supplies the rule's value, low half first: rule 1 uses registers
        // 118 and 119.
        r[116 + 2 * i] = static_cast<uint16_t>(rule.a[0].value & 0xFFFF);
        r[117 + 2 * i] = static_cast<uint16_t>(rule.a[0].value >> 16);
    }
    std::vector<std::pair<int, uint16_t>> out;
    // Registers 88 to 95 are left out, as the rule calls neither read nor write them; 90 to 95
    // serve the peer-to-peer settings. Registers 98 to 107 stay in with an expected zero, which
    // checks that a rule write leaves them alone.
    for (int reg = 52; reg <= 131; ++reg)
        if (reg <= 87 || reg >= 96) out.emplace_back(reg, r[reg]);
    return out;
}

void randomise(Rules& rules, std::mt19937& rng) {
    // The distributions use int because the standard does not allow character types there; each
    // byte is narrowed afterwards.
    std::uniform_int_distribution<int> byte(0, 255), small(0, 3);
    auto* bytes = reinterpret_cast<unsigned char*>(rules);
    // Filling every byte, reserved ones included, yields flags above 1 and codes above 15, so
    // normalising and masking are tested too. This works only while the rule type is plain data
    // without pointers.
    for (size_t k = 0; k < sizeof(Rules); ++k) bytes[k] = static_cast<unsigned char>(byte(rng));
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            if (small(rng) == 0) rules[i].b[j].second_code = 2;  // often enough to exercise register 108 + i
}

TEST(DigitalLogicRules, RandomRulesReachTheirRegistersAndComeBackMasked) {
    // The fixed seed makes a failing round repeatable with the same standard library.
    std::mt19937 rng(7386);
    // One rig serves all rounds, so the registers still hold the previous rules and a bit that a
    // write fails to clear would show.
    Rig rig(7386);
    for (int round = 0; round < 20; ++round) {
        Rules written;
        randomise(written, rng);
        rig.sim.clear_log();
        ASSERT_EQ(DIO_SetLogicRules(rig.handle, 255, written), kBase);
        // 62 is 2 rule flag words, 4 * 8 code registers, 4 term flag registers, 8 copies at 108
        // and up, and 8 * 2 value halves.
        ASSERT_EQ(rig.log().size(), 62u);
        for (auto [reg, value] : expected_registers(written)) ASSERT_EQ(rig.holding(reg), value) << "register " << reg;

        Rules read;
        // The pattern shows which bytes the read leaves alone, and it differs from both values a
        // flag can take.
        std::memset(read, 0xA5, sizeof read);
        rig.sim.clear_log();
        ASSERT_EQ(DIO_GetLogicRules(rig.handle, 0, read), kBase);
        // Two blocks of 36 registers, 52 to 87 and 96 to 131, step over the gap between them.
        ASSERT_EQ(rig.log(), (std::vector<Request>{req(3, 52, 36), req(3, 96, 36)}));
        for (int i = 0; i < 8; ++i) {
            const TarvixLogicRule &w = written[i], &r = read[i];
            // A flag is one bit in the module, so a written 0x80 comes back as 1.
            EXPECT_EQ(r.flag, w.flag != 0);
            EXPECT_EQ(r.word_flag, w.word_flag != 0);
            EXPECT_EQ(r.reserved1[0], 0xA5);  // reserved bytes are not written
            for (int j = 0; j < 4; ++j) {
                EXPECT_EQ(r.a[j].value, w.a[0].value);  // one term value per rule, in all four A-terms
                EXPECT_EQ(r.a[j].first_code, w.a[j].first_code & 0xF);
                EXPECT_EQ(r.a[j].second_code, w.a[j].second_code & 0xF);
                EXPECT_EQ(r.a[j].flag, w.a[j].flag != 0);
                EXPECT_EQ(r.a[j].reserved[0], 0xA5);
                // A second code that reads back as 2 brings the first code from register 108 + i,
                // which holds it only when the whole second code byte was 2.
                bool from_108 = (w.b[j].second_code & 0xF) == 2;
                // With second code 0x12 the read finds 2 and goes to 108 + i, where nothing was
                // stored, so the first code is 0. With second code exactly 2 and first code 0x1F
                // it gets 15.
                uint8_t first = from_108 && w.b[j].second_code != 2 ? 0 : w.b[j].first_code & 0xF;
                EXPECT_EQ(r.b[j].first_code, first);
                EXPECT_EQ(r.b[j].second_code, w.b[j].second_code & 0xF);
                EXPECT_EQ(r.b[j].flag, w.b[j].flag != 0);
            }
        }
    }
}

TEST(DigitalLogicRules, OneRuleWritesElevenRegistersInOrder) {
    Rig rig(7386);
    Rules rules{};
    // Returns the registers written since the last call, in order, and empties the log, so it may
    // be called only once after each write.
    auto written = [&] {
        std::vector<int> regs;
        for (const Request& r : rig.log()) regs.push_back(r.first);
        rig.sim.clear_log();
        return regs;
    };
    ASSERT_EQ(DIO_SetLogicRules(rig.handle, 3, rules), kBase);
    // 52 and 53 hold one bit for every rule and go out whatever rule is chosen. The rest belong to
    // rule 3: 54 + 3, 62 + 3, 70 + 3, 78 + 3, the flag registers of rules 0 to 3, 108 + 3, and 116
    // + 6 with its neighbour.
    EXPECT_EQ(written(), (std::vector<int>{52, 53, 57, 65, 73, 81, 86, 96, 111, 122, 123}));
    ASSERT_EQ(DIO_SetLogicRules(rig.handle, 0x106, rules), kBase);  // only the low byte selects
    // Rule 6 lies in the upper half, so its term flags are in 87 and 97 instead of 86 and 96.
    EXPECT_EQ(written(), (std::vector<int>{52, 53, 60, 68, 76, 84, 87, 97, 114, 128, 129}));
    // An index that matches no rule is not refused: the two shared words are still written and the
    // call succeeds.
    ASSERT_EQ(DIO_SetLogicRules(rig.handle, 9, rules), kBase);
    EXPECT_EQ(written(), (std::vector<int>{52, 53}));
    ASSERT_EQ(DIO_SetLogicRules(rig.handle, 255, rules), kBase);
    std::vector<int> all{52, 53};
    // The whole set goes out field by field, one register for each rule, not rule by rule.
    for (int base : {54, 62, 70, 78})
        for (int i = 0; i < 8; ++i) all.push_back(base + i);
    for (int reg : {86, 87, 96, 97}) all.push_back(reg);
    for (int i = 0; i < 8; ++i) all.push_back(108 + i);
    for (int reg = 116; reg <= 131; ++reg) all.push_back(reg);
    EXPECT_EQ(written(), all);
}

TEST(DigitalLogicRules, FieldsLandWhereTheRegisterTableSays) {
    Rig rig(7386);
    Rules rules{};
    rules[5].a[2].flag = 7;            // bit 4*5+2 = 22: bit 6 of register 87
    rules[5].a[1].value = 0xDEADBEEF;  // A-terms 2-4 carry no value of their own
    rules[1].a[0].value = 0x12345678;
    rules[1].a[0].first_code = 0x1F;
    // Both terms put first code 5 into register 72, giving 0x5050, but only the one with second
    // code 2 is copied to register 110, giving 0x0050.
    rules[2].b[1] = {.first_code = 5, .second_code = 2, .flag = 0, .reserved = {}};
    rules[2].b[3] = {.first_code = 5, .second_code = 3, .flag = 0, .reserved = {}};
    ASSERT_EQ(DIO_SetLogicRules(rig.handle, 255, rules), kBase);
    EXPECT_EQ(rig.holding(87), 0x0040);
    // Registers 126 and 127 hold the value of rule 5. They stay zero because the value was set on
    // its second A-term, which is not sent.
    EXPECT_EQ(rig.holding(126), 0);
    EXPECT_EQ(rig.holding(127), 0);
    EXPECT_EQ(rig.holding(118), 0x5678);
    EXPECT_EQ(rig.holding(119), 0x1234);
    EXPECT_EQ(rig.holding(55), 0x000F);
    EXPECT_EQ(rig.holding(72), 0x5050);
    EXPECT_EQ(rig.holding(110), 0x0050);

    // A B-term whose second code is 2 takes its first code from register 108 + i.
    rig.set_holding(72, 0x0030);
    Rules read{};
    ASSERT_EQ(DIO_GetLogicRules(rig.handle, 0, read), kBase);
    // Register 72 now has 3 for term 1 and 0 for term 3. Term 1 still reads 5, from register 110,
    // while term 3 follows register 72 and reads 0.
    EXPECT_EQ(read[2].b[1].first_code, 5);
    EXPECT_EQ(read[2].b[3].first_code, 0);
    EXPECT_EQ(read[1].a[0].first_code, 15);
    EXPECT_EQ(read[5].a[2].flag, 1);
}

TEST(DigitalLogicRules, FailuresStopAndNullArraysAreRefused) {
    Rig rig(7386);
    Rules rules{};
    rig.fail_once(6, 56, 4);  // the fifth write of the whole set: 52, 53, 54, 55, 56
    EXPECT_EQ(DIO_SetLogicRules(rig.handle, 255, rules), kBase + 0x84);
    // The failing request is the last one sent. The four registers before it keep their new
    // contents, so a failed call can leave the set half changed.
    EXPECT_EQ(rig.log().size(), 5u);
    rig.sim.clear_log();
    // The first block is read successfully here. Nothing may be stored until both blocks have
    // arrived, or the caller would get a mixture.
    rig.fail_once(3, 96, 4);
    std::memset(rules, 0x77, sizeof rules);
    EXPECT_EQ(DIO_GetLogicRules(rig.handle, 0, rules), kBase + 0x84);
    EXPECT_EQ(rules[0].flag, 0x77);  // nothing stored from a failed read
    rig.sim.clear_log();
    EXPECT_EQ(DIO_GetLogicRules(rig.handle, 0, nullptr), kInvalid);
    EXPECT_EQ(DIO_SetLogicRules(rig.handle, 255, nullptr), kInvalid);
    EXPECT_TRUE(rig.log().empty());
}

TEST(DigitalPeerToPeer, ReadsTheThreeKinds) {
    Rig rig(7386);
    // The first four values repeat their register numbers, so the checks below show where each
    // field comes from.
    const uint16_t ppio[] = {0x9090, 0x9191, 0x9292, 0x9393, 1, 0};  // registers 90-95
    for (int k = 0; k < 6; ++k) rig.set_holding(90 + k, ppio[k]);
    // The peer address is stored low half first: 106 holds 10.0 as 0x0A00 and 105 holds 0.7 as
    // 0x0007.
    rig.set_holding(106, 0x0A00);
    rig.set_holding(105, 0x0007);
    char text[16];
    std::memset(text, 'x', sizeof text);
    // The caller must fill in size and supply the text buffer. The flags start at 0xFFFF to show
    // that they are replaced, not merged.
    TarvixPpioPeer peer{.size = sizeof(TarvixPpioPeer), .flags = 0xFFFF, .address = text};
    EXPECT_EQ(DIO_GetPPIO(rig.handle, 1, &peer), kBase);
    EXPECT_EQ(peer.flags, 1u);
    EXPECT_STREQ(text, "10.0.0.7");
    EXPECT_EQ(rig.log(), (std::vector<Request>{req(3, 90, 6), req(3, 105, 2)}));

    TarvixPpioValues two{.size = 8, .first = 0, .second = 0}, three = two;
    EXPECT_EQ(DIO_GetPPIO(rig.handle, 2, &two), kBase);
    EXPECT_EQ(DIO_GetPPIO(rig.handle, 3, &three), kBase);
    // Kind 2 takes its pair from registers 93 and 92, in falling order, while kind 3 takes 90 and
    // 91 in rising order.
    EXPECT_EQ(two.first, 0x9393);
    EXPECT_EQ(two.second, 0x9292);
    EXPECT_EQ(three.first, 0x9090);
    EXPECT_EQ(three.second, 0x9191);

    rig.fail_once(3, 105, 4);  // only the address fails: success with an empty text
    // The return value does not reveal a failed address read, so a caller has to check for an
    // empty text. The previous address does not survive in the buffer.
    EXPECT_EQ(DIO_GetPPIO(rig.handle, 1, &peer), kBase);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(peer.flags, 1u);
}

TEST(DigitalPeerToPeer, RefusalsOfGet) {
    Rig rig(7386);
    TarvixPpioValues values{.size = 8, .first = 1, .second = 2};
    EXPECT_EQ(DIO_GetPPIO(rig.handle, 1, nullptr), kInvalid);
    TarvixPpioPeer no_buffer{.size = sizeof(TarvixPpioPeer), .flags = 0, .address = nullptr};
    EXPECT_EQ(DIO_GetPPIO(rig.handle, 1, &no_buffer), kInvalid);
    EXPECT_TRUE(rig.log().empty());

    // A wrong size is reported only after registers 90 to 95 have been read, so one request
    // appears in the log.
    TarvixPpioPeer small{.size = 12, .flags = 0, .address = nullptr};  // the size of a 32-bit build
    EXPECT_EQ(DIO_GetPPIO(rig.handle, 1, &small), kInvalid);
    EXPECT_EQ(rig.log(), std::vector<Request>{req(3, 90, 6)});
    // The size must match exactly; a larger one is refused as well.
    values.size = 12;
    EXPECT_EQ(DIO_GetPPIO(rig.handle, 2, &values), kInvalid);
    // The size is still wrong here, but an unknown kind is what gets reported.
    EXPECT_EQ(DIO_GetPPIO(rig.handle, 5, &values), kBase + TARVIX_STATUS_NOTHING_CHOSEN);
    EXPECT_EQ(values.first, 1);
}

TEST(DigitalPeerToPeer, WritesThePeerThroughTrapAddressFour) {
    Rig rig(7386);
    char address[] = "198.51.100.20";
    // With flags 0 only the switch in register 94 is cleared. The address is not sent, though a
    // valid one is given.
    TarvixPpioPeer peer{.size = sizeof(TarvixPpioPeer), .flags = 0, .address = address};
    EXPECT_EQ(DIO_SetPPIO(rig.handle, 1, &peer), kBase);
    EXPECT_EQ(rig.log(), std::vector<Request>{req(6, 94, 1, {0})});

    rig.sim.clear_log();
    // Bit 0 goes to register 94 and bit 1 to 95. The address follows, low half first: 100.20 is
    // 0x6414 and 198.51 is 0xC633.
    peer.flags = 3;
    EXPECT_EQ(DIO_SetPPIO(rig.handle, 1, &peer), kBase);
    EXPECT_EQ(rig.log(), (std::vector<Request>{req(6, 94, 1, {1}), req(6, 95, 1, {1}), req(6, 105, 1, {0x6414}),
                                               req(6, 106, 1, {0xC633})}));
    char list[TARVIX_TRAP_LIST_SIZE];
    // Trap address 4 starts at 99 + 2 * 3 = 105, the register pair of the peer. The first three
    // are filled with texts of known length to fix where the fourth begins.
    ASSERT_EQ(DIO_SetSnmpTrapIP(rig.handle, 1, "1.1.1.1"), kBase);
    ASSERT_EQ(DIO_SetSnmpTrapIP(rig.handle, 2, "2.2.2.2"), kBase);
    ASSERT_EQ(DIO_SetSnmpTrapIP(rig.handle, 3, "3.3.3.3"), kBase);
    ASSERT_EQ(DIO_GetSnmpTrapIP(rig.handle, 0, list), kBase);
    // The texts are packed, not in columns of fixed width: three times seven characters plus one
    // byte each puts the fourth at 24.
    EXPECT_STREQ(list + 24, "198.51.100.20");  // the fourth trap address is the peer

    rig.sim.clear_log();
    char bad[] = "not an address";
    peer = {.size = sizeof(TarvixPpioPeer), .flags = 1, .address = bad};
    EXPECT_EQ(DIO_SetPPIO(rig.handle, 1, &peer), kInvalid);
    EXPECT_TRUE(rig.log().empty());  // refused before the peer is switched on
}

TEST(DigitalPeerToPeer, RefusalsOfSet) {
    Rig rig(7386);
    TarvixPpioValues values{.size = 8, .first = 1, .second = 2};
    EXPECT_EQ(DIO_SetPPIO(rig.handle, 2, &values), kBase + TARVIX_STATUS_NOT_WRITABLE);
    EXPECT_EQ(DIO_SetPPIO(rig.handle, 3, &values), kBase + TARVIX_STATUS_NOT_WRITABLE);
    EXPECT_EQ(DIO_SetPPIO(rig.handle, 0, &values), kBase + TARVIX_STATUS_NOTHING_CHOSEN);
    values.size = 12;
    // The size is checked before the kind's read-only status, so kind 2 now reports an invalid
    // argument.
    EXPECT_EQ(DIO_SetPPIO(rig.handle, 2, &values), kInvalid);
    TarvixPpioPeer small{.size = 12, .flags = 1, .address = nullptr};
    EXPECT_EQ(DIO_SetPPIO(rig.handle, 1, &small), kInvalid);
    EXPECT_EQ(DIO_SetPPIO(rig.handle, 1, nullptr), kInvalid);
    // Unlike DIO_GetPPIO, the set call finds a wrong size before it sends a request.
    EXPECT_TRUE(rig.log().empty());
}

}  // namespace
}  // namespace tarvix::test
