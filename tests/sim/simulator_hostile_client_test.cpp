// The simulator against hostile and careless clients: malformed writes,
// connection storms, idle connections, floods of refused writes. A well-behaved
// client keeps being served and the process lives.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "raw_client.h"
#include "rig.h"

namespace tarvix::test {
namespace {

using namespace std::chrono_literals;

// The count takes in "." and ".." and the descriptor opendir itself holds, so only the difference
// between two calls means anything. If the directory cannot be opened the result is 0.
size_t open_descriptors() {
    size_t n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++n;
        closedir(dir);
    }
    return n;
}

TEST(SimulatorHostileClient, WritesWhoseByteCountDisagreesWithTheQuantityTouchNothing) {
    Rig ao(7319);
    Rig dio(7386);
    struct Case {
        const char* what;
        Rig* rig;
        std::vector<uint8_t> pdu;
        Area area;
        int first;
    } cases[] = {
        {"fc16 quantity 4, byte count 2", &ao, {16, 0, 22, 0, 4, 2, 0xAB, 0xCD}, Area::HoldingRegisters, 23},
        {"fc16 quantity 4, byte count 0", &ao, {16, 0, 22, 0, 4, 0}, Area::HoldingRegisters, 23},
        {"fc16 quantity 0", &ao, {16, 0, 22, 0, 0, 0}, Area::HoldingRegisters, 23},
        {"fc16 byte count beyond the frame", &ao, {16, 0, 22, 0, 2, 4, 0xAB, 0xCD}, Area::HoldingRegisters, 23},
        {"fc15 quantity 16, byte count 1", &dio, {15, 0, 0, 0, 16, 1, 0xFF}, Area::Coils, 1},
        {"fc15 quantity 8, byte count 0", &dio, {15, 0, 0, 0, 8, 0}, Area::Coils, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> before;
        // The request carries a zero-based address and the simulator numbers from one: address 22
        // on the wire is register 23 here. The four values from there are kept, to be compared
        // after the refusal.
        for (int i = 0; i < 4; ++i) before.push_back(c.rig->sim.get(c.area, c.first + i));
        RawClient client(c.rig->sim.port());
        client.send_bytes(frame(c.pdu));
        std::vector<uint8_t> answer = client.receive();
        // The length of 3 counts the unit, the function and the exception code. The refused
        // function comes back with its top bit set, so 16 (0x10) returns as 0x90, followed by
        // exception 3.
        std::vector<uint8_t> expected = {0x12, 0x34, 0, 0, 0, 3, 1, static_cast<uint8_t>(c.pdu[0] | 0x80), 3};
        EXPECT_EQ(answer, expected) << c.what;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(c.rig->sim.get(c.area, c.first + i), before[i]) << c.what;
    }
    uint16_t word = 0;
    EXPECT_EQ(SYS_ReadModuleValues(ao.handle, ORVAM_AREA_HOLDING_REGISTERS, 5, &word, 1, 1), 0u);
    EXPECT_EQ(word, 0x7319);  // the model code
}

TEST(SimulatorHostileClient, AStormOfShortConnectionsNeverExhaustsDescriptors) {
    Rig rig(7373);
    // Taken after the rig is up, so that what the rig has already opened is part of the baseline
    // and not counted as growth.
    size_t before = open_descriptors();
    // An ordinary polling client: connect, one request, close; three thousand times.
    for (int i = 0; i < 3000; ++i) {
        RawClient client(rig.sim.port());
        ASSERT_TRUE(client.connected()) << i;
        client.send_bytes(frame({3, 0, 4, 0, 1}));
        // One register makes 11 bytes: a header of 7, the function, the byte count and two data
        // bytes. Waiting for them proves that each connection was served before it closes.
        ASSERT_EQ(client.receive().size(), 11u) << i;
        if (i % 100 == 0) {
            uint16_t word = 0;
            ASSERT_EQ(SYS_ReadModuleValues(rig.handle, ORVAM_AREA_HOLDING_REGISTERS, 5, &word, 1, 1), 0u) << i;
        }
    }
    std::this_thread::sleep_for(1500ms);  // finished clients are reaped at least once a second
    // The margin of 8 absorbs stragglers, while a single descriptor lost per connection would add
    // about 3000.
    EXPECT_LE(open_descriptors(), before + 8);
    uint16_t word = 0;
    EXPECT_EQ(SYS_ReadModuleValues(rig.handle, ORVAM_AREA_HOLDING_REGISTERS, 5, &word, 1, 1), 0u);
    EXPECT_EQ(word, 0x7373);
}

TEST(SimulatorHostileClient, ANewcomerBeyondTheCapTakesTheNewestSilentPlaceAndIdleOnesLeave) {
    sim::Simulator sim(7373);
    // Four places: the kit's handle takes one and the three silent clients the others, so the next
    // connection finds the table full.
    sim.set_client_limits(4, 400ms);
    sim.start();
    uint32_t handle = 0;
    ASSERT_EQ(SYS_Install(&handle, sim.address().c_str()), 0u);
    std::vector<RawClient> idle;
    for (int i = 0; i < 3; ++i) idle.emplace_back(sim.port());
    std::this_thread::sleep_for(50ms);
    uint16_t word = 0;
    // This read makes the kit's client one that has spoken. The newest silent client is then
    // idle[2], the one expected to give way below.
    EXPECT_EQ(SYS_ReadModuleValues(handle, ORVAM_AREA_HOLDING_REGISTERS, 5, &word, 1, 1), 0u);
    // The table is full: the fifth is served at once, in the place of the newest client that said nothing.
    RawClient fifth(sim.port());
    fifth.send_bytes(frame({3, 0, 4, 0, 1}));
    EXPECT_EQ(fifth.receive().size(), 11u);
    EXPECT_TRUE(idle[2].closed_by_server(300ms));
    // The well-behaved client polls more often than the idle time-out and keeps its link.
    auto end = std::chrono::steady_clock::now() + 700ms;
    // Polling for 700 ms outlasts the idle limit of 400 ms, while the gap of about 50 ms between
    // polls stays well inside it.
    while (std::chrono::steady_clock::now() < end) {
        EXPECT_EQ(SYS_ReadModuleValues(handle, ORVAM_AREA_HOLDING_REGISTERS, 5, &word, 1, 1), 0u);
        std::this_thread::sleep_for(50ms);
    }
    // No waiting is allowed here: idle[2] lost its place to the fifth client, and the other two
    // must have timed out during the polling.
    for (RawClient& c : idle) EXPECT_TRUE(c.closed_by_server(0ms));
    RawClient later(sim.port());
    EXPECT_FALSE(later.closed_by_server(100ms));  // room again
    // One for the kit's handle, three idle clients, the fifth and the later one. A seventh would
    // mean that the kit had lost its link and quietly reconnected.
    EXPECT_EQ(sim.connections_accepted(), 6u);
    SYS_Release(handle);
}

TEST(SimulatorHostileClient, ThousandsOfConnectionsLeaveTheServedClientServed) {
    Rig rig(7373);
    std::vector<RawClient> crowd;
    for (int i = 0; i < 2000; ++i) {
        crowd.emplace_back(rig.sim.port());
        // Paced like many hosts, not one loop: a full listen queue would drop connects.
        if (i % 50 == 49) std::this_thread::sleep_for(20ms);
    }
    uint16_t word = 0;
    EXPECT_EQ(SYS_ReadModuleValues(rig.handle, ORVAM_AREA_HOLDING_REGISTERS, 5, &word, 1, 1), 0u);
    EXPECT_EQ(word, 0x7373);
    // Drops the whole crowd at once, so that the last read also covers a burst of disconnects.
    crowd.clear();
    EXPECT_EQ(SYS_ReadModuleValues(rig.handle, ORVAM_AREA_HOLDING_REGISTERS, 5, &word, 1, 1), 0u);
}

TEST(SimulatorHostileClient, AFloodOfRefusedLargeWritesKeepsTheLogBounded) {
    Rig rig(7386);
    uint8_t coils[246] = {};
    for (int i = 0; i < 6000; ++i)
        ASSERT_EQ(Orvam_WriteDiscreteModuleValues(rig.handle, 60000, coils, 246, 1968, 0), ORVAM_EXCEPTION_BASE + 2);
    std::vector<Request> log = rig.log();
    size_t values = 0;
    for (const Request& r : log) values += r.values.size();
    // Each request logs 1968 values of two bytes, 3936 bytes in all. Six thousand would need
    // 23,616,000 bytes against a bound of 16,777,216, so at most 4262 can remain and older entries
    // have to go.
    EXPECT_LE(values * sizeof(uint16_t), 16u << 20);
    ASSERT_FALSE(log.empty());
    EXPECT_LT(log.size(), 6000u);
    // The newest request must survive the trimming, with its values complete, although the module
    // refused it.
    EXPECT_EQ(log.back(), req(15, 60000, 1968, std::vector<uint16_t>(1968, 0)));
}

}  // namespace
}  // namespace tarvix::test
