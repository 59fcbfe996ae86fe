// Time-outs per handle and connect failures told apart, over loopback: closed
// ports, listeners whose queue is full, and peers that take a connection and
// never answer. (An unreachable network cannot be made on loopback, where every
// address has a route; ORVAM_CONNECT_UNREACHABLE is not tested here.)
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>

#include "swallowing_listener.h"
#include "rig.h"
#include "tarvix/Tamlin.h"

namespace tarvix::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kSystem = TARVIX_BASE_SYSTEM;

// A peer that takes connections (the kernel completes them into its queue) and never answers.
struct SilentPeer {
    SilentPeer() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd, 64) == 0 &&
             getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
        address = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    }
    ~SilentPeer() { close(fd); }
    int fd = -1;
    bool ok = false;
    std::string address;
};

uint16_t closed_port() {
    sim::Simulator sim(7373);
    return sim.start();  // stopped when it goes: nothing listens there now
}

// One read and how long it took.
std::pair<uint32_t, Clock::duration> timed_read(uint32_t handle) {
    uint16_t word = 0;
    auto start = Clock::now();
    uint32_t result = Orvam_ReadModuleValues(handle, ORVAM_AREA_HOLDING_REGISTERS, 1, &word, 1, 1);
    return {result, Clock::now() - start};
}

TEST(ConnectFailures, RefusedAndTimedOutAreToldApart) {
    const std::string refused = "127.0.0.1:" + std::to_string(closed_port());
    QueueListener queue;  // once its queue is full, further connects wait and time out
    ASSERT_TRUE(queue.ok);
    uint32_t queued = 0;
    ASSERT_EQ(SYS_InstallWithTimeouts(&queued, queue.address.c_str(), 300, 0), 0u);  // fills the queue

    struct Case {
        const char* what;
        std::string address;
        uint32_t expected;
    } cases[] = {
        {"nothing listens", refused, ORVAM_CONNECT_REFUSED},
        {"a full queue", queue.address, ORVAM_CONNECT_TIMED_OUT},
    };
    for (const Case& c : cases) {
        uint32_t cell = 77;
        auto start = Clock::now();
        EXPECT_EQ(SYS_InstallWithTimeouts(&cell, c.address.c_str(), 300, 0), c.expected) << c.what;
        EXPECT_EQ(cell, 0u) << c.what;
        if (c.expected == ORVAM_CONNECT_TIMED_OUT) {
            EXPECT_GE(Clock::now() - start, 250ms) << c.what;
        }
        const std::string text = SYS_GetStatusText(c.expected);
        EXPECT_NE(text, SYS_GetStatusText(ORVAM_CONNECT_FAILED)) << c.what;
    }
    SYS_Release(queued);
    close(queue.fd);
}

TEST(ConnectFailures, AReconnectToAStoppedModuleSaysRefused) {
    sim::Simulator sim(7373);
    sim.start();
    uint32_t handle = 0;
    ASSERT_EQ(SYS_Install(&handle, sim.address().c_str()), 0u);
    sim.stop();
    uint32_t result = ORVAM_CONNECTION_LOST;
    auto end = Clock::now() + 10s;
    while (result == ORVAM_CONNECTION_LOST && Clock::now() < end) {
        result = timed_read(handle).first;
        if (result == ORVAM_CONNECTION_LOST) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(result, ORVAM_CONNECT_REFUSED);
    SYS_Release(handle);
}

TEST(HandleTimeouts, TwoHandlesAtOnceEachKeepTheirOwn) {
    SilentPeer quick_peer, slow_peer;
    ASSERT_TRUE(quick_peer.ok && slow_peer.ok);
    uint32_t quick = 0, slow = 0;
    ASSERT_EQ(SYS_InstallWithTimeouts(&quick, quick_peer.address.c_str(), 0, 100), 0u);
    ASSERT_EQ(SYS_InstallWithTimeouts(&slow, slow_peer.address.c_str(), 0, 1000), 0u);
    int32_t connect_ms = 0, response_ms = 0;
    EXPECT_EQ(SYS_GetTimeouts(quick, &connect_ms, &response_ms), kSystem);
    EXPECT_EQ(response_ms, 100);
    EXPECT_EQ(SYS_GetTimeouts(slow, nullptr, &response_ms), kSystem);
    EXPECT_EQ(response_ms, 1000);

    std::pair<uint32_t, Clock::duration> quick_read, slow_read;
    std::thread other([&] { slow_read = timed_read(slow); });
    quick_read = timed_read(quick);
    other.join();
    EXPECT_EQ(quick_read.first, ORVAM_TIMEOUT);
    EXPECT_GE(quick_read.second, 100ms);
    EXPECT_LT(quick_read.second, 700ms);
    EXPECT_EQ(slow_read.first, ORVAM_TIMEOUT);
    EXPECT_GE(slow_read.second, 1000ms);
    SYS_Release(quick);
    SYS_Release(slow);
}

TEST(HandleTimeouts, SetTimeoutsServesTheNextCallOfALinkThatIsUp) {
    SilentPeer peer;
    ASSERT_TRUE(peer.ok);
    uint32_t handle = 0;
    ASSERT_EQ(SYS_InstallWithTimeouts(&handle, peer.address.c_str(), 0, 3000), 0u);
    ASSERT_EQ(SYS_SetTimeouts(handle, 0, 150), kSystem);
    auto [result, took] = timed_read(handle);
    EXPECT_EQ(result, ORVAM_TIMEOUT);
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, 1500ms);
    SYS_Release(handle);
}

TEST(HandleTimeouts, OutOfRangeIsRefusedWithNothingChangedAndZeroIsTheProcessDefault) {
    ScopedEnv response("TARVIX_TIMEOUT_MS", "700");
    ScopedEnv connect("TARVIX_CONNECT_TIMEOUT_MS", "1500");
    sim::Simulator sim(7373);
    sim.start();
    uint32_t handle = 0;
    ASSERT_EQ(SYS_InstallWithTimeouts(&handle, sim.address().c_str(), 0, 0), 0u);
    int32_t connect_ms = 0, response_ms = 0;
    ASSERT_EQ(SYS_GetTimeouts(handle, &connect_ms, &response_ms), kSystem);
    EXPECT_EQ(connect_ms, 1500);
    EXPECT_EQ(response_ms, 700);
    ASSERT_EQ(SYS_SetTimeouts(handle, 250, 0), kSystem);

    const std::pair<int32_t, int32_t> refused[] = {{-1, 0}, {0, -5}, {3600001, 0}, {0, INT_MAX}, {INT_MIN, INT_MIN}};
    const std::string nowhere = "127.0.0.1:" + std::to_string(closed_port());
    for (auto [c, r] : refused) {
        EXPECT_EQ(SYS_SetTimeouts(handle, c, r), kSystem + TARVIX_STATUS_INVALID_ARGUMENT) << c << " " << r;
        ASSERT_EQ(SYS_GetTimeouts(handle, &connect_ms, &response_ms), kSystem);
        EXPECT_EQ(connect_ms, 250) << c << " " << r;  // nothing changed
        EXPECT_EQ(response_ms, 700) << c << " " << r;
        // Nothing attempted: a connect would have been refused.
        uint32_t cell = 77;
        EXPECT_EQ(SYS_InstallWithTimeouts(&cell, nowhere.c_str(), c, r), kSystem + TARVIX_STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(cell, 0u);
    }
    EXPECT_EQ(SYS_SetTimeouts(handle, 3600000, 1), kSystem);
    SYS_Release(handle);
    EXPECT_EQ(SYS_SetTimeouts(handle, 0, 0), kSystem + ORVAM_INVALID_HANDLE);
    EXPECT_EQ(SYS_GetTimeouts(handle, &connect_ms, &response_ms), kSystem + ORVAM_INVALID_HANDLE);
    EXPECT_EQ(SYS_InstallWithTimeouts(nullptr, sim.address().c_str(), 0, 0), ORVAM_INVALID_ARGUMENT);
}

// A fresh link's first read ends at its time-out: never before it, and not a
// kernel clock tick or a reconnect's time after it. The bound here is generous
// for a loaded machine; the millisecond itself is a figure to measure, not a test.
TEST(HandleTimeouts, TheFirstReadOnAFreshLinkEndsAtItsTimeOut) {
    SilentPeer peer;
    ASSERT_TRUE(peer.ok);
    std::vector<Clock::duration> overruns;
    for (int attempt = 0; attempt < 7; ++attempt) {
        uint32_t handle = 0;
        ASSERT_EQ(SYS_InstallWithTimeouts(&handle, peer.address.c_str(), 0, 100), 0u);
        auto [result, took] = timed_read(handle);
        EXPECT_EQ(result, ORVAM_TIMEOUT);
        EXPECT_GE(took, 100ms);  // never early
        overruns.push_back(took - 100ms);
        SYS_Release(handle);
    }
    std::sort(overruns.begin(), overruns.end());
    auto median = overruns[overruns.size() / 2];
    EXPECT_LT(median, 50ms) << std::chrono::duration_cast<std::chrono::microseconds>(median).count() << " us";
}

}  // namespace
}  // namespace tarvix::test
