// The simulator against clients that probe its edges: a coil written with a
// value that is neither on nor off, function codes with the exception bit set,
// a client table filled with idle connections.
#include <chrono>
#include <thread>

#include "raw_client.h"
#include "rig.h"

namespace tarvix::test {
namespace {

using namespace std::chrono_literals;

TEST(SimulatorEdgeRequests, ACoilWriteOfNeitherOnNorOffIsRefusedAndChangesNothing) {
    Rig dio(7386);
    RawClient client(dio.sim.port());
    ASSERT_TRUE(client.connected());
    for (uint16_t start : {0, 1}) {
        for (unsigned value : {0x1234u, 0x00FFu, 0xFFFFu, 0x0001u, 0xFF01u}) {
            dio.sim.set(Area::Coils, 1, start);
            client.send_bytes(frame({5, 0, 0, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}));
            std::vector<uint8_t> expected = {0x12, 0x34, 0, 0, 0, 3, 1, 0x85, 3};
            EXPECT_EQ(client.receive(), expected) << std::hex << value;
            EXPECT_EQ(dio.sim.get(Area::Coils, 1), start) << std::hex << value;
        }
    }
    // The two values a coil takes still switch it.
    client.send_bytes(frame({5, 0, 0, 0xFF, 0x00}));
    EXPECT_EQ(client.receive(), frame({5, 0, 0, 0xFF, 0x00}));
    EXPECT_EQ(dio.sim.get(Area::Coils, 1), 1);
    client.send_bytes(frame({5, 0, 0, 0x00, 0x00}));
    EXPECT_EQ(client.receive(), frame({5, 0, 0, 0x00, 0x00}));
    EXPECT_EQ(dio.sim.get(Area::Coils, 1), 0);
}

TEST(SimulatorEdgeRequests, FunctionCodesWithTheExceptionBitGetNoAnswerThatReadsAsNormal) {
    Rig rig(7373);
    for (int function : {0x80, 0x81, 0x83, 0x84, 0x90, 0xFF}) {
        RawClient client(rig.sim.port());
        ASSERT_TRUE(client.connected());
        client.send_bytes(frame({static_cast<uint8_t>(function), 0, 0, 0, 1}));
        // Nothing comes back: the link is closed without an answer.
        EXPECT_TRUE(client.closed_by_server(2000ms)) << function;
    }
    // An unknown code below them is still answered with exception 1.
    RawClient client(rig.sim.port());
    client.send_bytes(frame({0x07, 0, 0, 0, 1}));
    std::vector<uint8_t> expected = {0x12, 0x34, 0, 0, 0, 3, 1, 0x87, 1};
    EXPECT_EQ(client.receive(), expected);
    uint16_t word = 0;
    EXPECT_EQ(SYS_ReadModuleValues(rig.handle, ORVAM_AREA_HOLDING_REGISTERS, 5, &word, 1, 1), 0u);
    EXPECT_EQ(word, 0x7373);
}

TEST(SimulatorEdgeRequests, IdleClientsFillingTheTableNeverLockANewcomerOut) {
    sim::Simulator sim(7373);
    sim.set_client_limits(8, 60s);
    sim.start();
    std::vector<RawClient> idle;
    for (int i = 0; i < 8; ++i) {
        idle.emplace_back(sim.port());
        // Each says something once, oldest first, then stays silent.
        idle.back().send_bytes(frame({3, 0, 4, 0, 1}));
        ASSERT_EQ(idle.back().receive().size(), 11u) << i;
    }
    // Newcomers are served at once, each in the place of the client idle longest.
    std::vector<RawClient> newcomers;
    for (int n = 0; n < 3; ++n) {
        RawClient& newcomer = newcomers.emplace_back(sim.port());
        newcomer.send_bytes(frame({3, 0, 4, 0, 1}));
        EXPECT_EQ(newcomer.receive().size(), 11u) << n;
        EXPECT_TRUE(idle[static_cast<size_t>(n)].closed_by_server(1000ms)) << n;
    }
    for (size_t i = 3; i < idle.size(); ++i) {
        idle[i].send_bytes(frame({3, 0, 4, 0, 1}));
        EXPECT_EQ(idle[i].receive().size(), 11u) << i;
    }
}

TEST(SimulatorEdgeRequests, AClientInTheMiddleOfARequestKeepsItsPlace) {
    sim::Simulator sim(7373);
    sim.set_client_limits(2, 60s);
    sim.start();
    // The busy client's request is answered late; it connected first, so it is the oldest.
    Fault slow;
    slow.kind = FaultKind::Delay;
    slow.function = 3;
    slow.first = slow.last = 6;
    slow.delay = 800ms;
    sim.add_fault(slow);
    // Until the module has logged `n` requests: those are in its hands.
    auto logged = [&sim](size_t n) {
        auto end = std::chrono::steady_clock::now() + 5s;
        while (sim.log().size() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
        return sim.log().size() >= n;
    };
    RawClient busy(sim.port());
    busy.send_bytes(frame({3, 0, 5, 0, 1}));
    ASSERT_TRUE(logged(1));
    RawClient quiet(sim.port());
    quiet.send_bytes(frame({3, 0, 4, 0, 1}));
    ASSERT_EQ(quiet.receive().size(), 11u);
    RawClient newcomer(sim.port());
    newcomer.send_bytes(frame({3, 0, 4, 0, 1}));
    EXPECT_EQ(newcomer.receive().size(), 11u);
    EXPECT_TRUE(quiet.closed_by_server(1000ms));
    EXPECT_EQ(busy.receive(2000ms).size(), 11u);  // the late answer still arrives
    // While every client is busy, a newcomer is turned away at once.
    sim.add_fault(slow);
    sim.add_fault(slow);
    busy.send_bytes(frame({3, 0, 5, 0, 1}));
    newcomer.send_bytes(frame({3, 0, 5, 0, 1}));
    ASSERT_TRUE(logged(5));
    RawClient turned_away(sim.port());
    EXPECT_TRUE(turned_away.closed_by_server(500ms));
    EXPECT_EQ(busy.receive(2000ms).size(), 11u);
    EXPECT_EQ(newcomer.receive(2000ms).size(), 11u);
}

}  // namespace
}  // namespace tarvix::test
