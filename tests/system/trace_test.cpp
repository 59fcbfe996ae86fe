// The opt-in transfer trace: one record per transfer, password values withheld.
#include <string>
#include <vector>

#include "rig.h"
#include "tarvix/Tarvix7373r.h"

namespace tarvix::test {
namespace {

// Checks what the trace handler is told about each transfer, by copying its reports into a vector
// of records and comparing them with the calls made. The fixture installs the handler before the
// test body opens a Rig, so the connection's own transfers are recorded too, and tests that count
// records clear the vector first. The vector belongs to the fixture and reaches the handler
// through its context pointer.
struct Record {
    std::string module;
    int function, first, count;
    std::vector<uint16_t> values;
    // Keeps a null values pointer apart from an empty list; `values` alone would look the same for
    // both.
    bool has_values;
    uint8_t result;
    std::string note;
};

// Copies the strings and the `count` values out, so a record does not depend on the transfer's
// pointers once the handler has returned.
void collect(const OrvamTransfer* t, void* context) {
    auto* records = static_cast<std::vector<Record>*>(context);
    Record r{t->module, t->function,          t->first,  t->count,
             {},        t->values != nullptr, t->result, t->note != nullptr ? t->note : ""};
    if (t->values != nullptr) r.values.assign(t->values, t->values + t->count);
    records->push_back(r);
}

class Trace : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SYS_SetTraceHandler(collect, &records), 0u); }
    // The handler holds the address of `records`, so it must be removed before the fixture is
    // destroyed.
    void TearDown() override { SYS_SetTraceHandler(nullptr, nullptr); }
    std::vector<Record> records;
};

TEST_F(Trace, EachTransferIsOneRecordWithTheValuesMoved) {
    Rig rig(7373);
    records.clear();
    rig.set_input(4, 218);
    double celsius = 0;
    // Makes two transfers: the range of channel 3 from holding register 11, then its reading from
    // input register 4, as registers count from 1. With one write and one failed read after it,
    // that makes four records.
    ASSERT_EQ(TC_GetAI(rig.handle, 3, &celsius), TARVIX_BASE_TC);  // range read, then the channel
    ASSERT_EQ(TC_SetChannelStatus(rig.handle, 255, 0x0F), TARVIX_BASE_TC);
    rig.fail_once(3, 32, 2);
    ASSERT_EQ(TC_GetCJCValue(rig.handle, &celsius), TARVIX_BASE_TC + 0x82);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].module, rig.address);
    EXPECT_EQ(records[0].function, 3);
    EXPECT_EQ(records[0].first, 11);
    EXPECT_EQ(records[0].values, std::vector<uint16_t>{16});
    EXPECT_EQ(records[1].function, 4);
    EXPECT_EQ(records[1].first, 4);
    EXPECT_EQ(records[1].values, std::vector<uint16_t>{218});
    EXPECT_EQ(records[2].function, 6);
    EXPECT_EQ(records[2].values, std::vector<uint16_t>{0x0F});
    EXPECT_EQ(records[3].result, 0x82);
    EXPECT_FALSE(records[3].has_values);  // nothing moved
}

TEST_F(Trace, PasswordRegistersAreTracedWithoutTheirValues) {
    Rig rig(7373);
    records.clear();
    TarvixPassword password{.enabled = 1, .text = "secret"};
    ASSERT_EQ(SYS_SetPassword(rig.handle, &password), TARVIX_BASE_SYSTEM);
    ASSERT_EQ(SYS_GetPassword(rig.handle, &password), TARVIX_BASE_SYSTEM);
    // Setting the password takes four single writes and getting it one read of four registers.
    // Values are withheld in both directions, while register, count and result stay visible.
    ASSERT_EQ(records.size(), 5u);
    for (const Record& r : records) {
        EXPECT_FALSE(r.has_values) << "register " << r.first;
        EXPECT_EQ(r.result, 0);
    }
    EXPECT_EQ(records[4].first, 1000);
    EXPECT_EQ(records[4].count, 4);
}

TEST_F(Trace, AMalformedTimeoutIsIgnoredAndToldOnce) {
    // Must come before the Rigs, whose connections read the variable as they open.
    ScopedEnv env("TARVIX_TIMEOUT_MS", "12abc");
    Rig first(7373);
    Rig second(7373);
    int notices = 0;
    // A notice is a record with function 0, as no transfer has that code. The records are not
    // cleared, so both connections are covered and the second must not repeat the notice.
    for (const Record& r : records)
        if (r.function == 0) {
            ++notices;
            EXPECT_NE(r.note.find("TARVIX_TIMEOUT_MS"), std::string::npos) << r.note;
        }
    EXPECT_EQ(notices, 1);
    uint16_t word = 0;
    EXPECT_EQ(SYS_ReadModuleValues(first.handle, 4, 5, &word, 1, 1), 0u);  // the default time-out serves
}

TEST_F(Trace, OffMeansNoRecords) {
    // Undoes SetUp before the connection opens, so even the Rig's own read of the model code
    // leaves no record.
    SYS_SetTraceHandler(nullptr, nullptr);
    Rig rig(7373);
    double celsius = 0;
    TC_GetCJCValue(rig.handle, &celsius);
    EXPECT_TRUE(records.empty());
}

}  // namespace
}  // namespace tarvix::test
