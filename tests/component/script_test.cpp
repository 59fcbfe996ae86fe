// Routines run in rounds from an event loop: the answers are the blocking calls' own, each
// transfer crosses the wire once, no step ever waits, and a script's steps and blocking calls
// share one link.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "rig.h"
#include "swallowing_listener.h"
#include "tarvix/Tamlin.h"

namespace tarvix::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kHolding = ORVAM_AREA_HOLDING_REGISTERS;
constexpr int kCoils = ORVAM_AREA_COILS;

struct Outcome {
    uint32_t result = 0;
    int rounds = 0;
    Clock::duration longest_step{};  // the longest a single step call took
};

// Runs `routine` to its end as an event loop would: rounds, and between them the kept
// transfer's steps, waiting on its descriptor with poll() until the time it names.
Outcome run_in_rounds(OrvamScript* script, const std::function<uint32_t()>& routine) {
    Outcome out;
    EXPECT_EQ(Orvam_ClearScript(script), 0u);
    for (;;) {
        ++out.rounds;
        EXPECT_EQ(Orvam_BeginScript(script), 0u);
        out.result = routine();
        int32_t waiting = -1;
        EXPECT_EQ(Orvam_EndScript(script, &waiting), 0u);
        if (waiting == 0) return out;
        for (;;) {
            OrvamWait wait{};
            auto before = Clock::now();
            uint32_t stepped = Orvam_StepScript(script, &wait);
            out.longest_step = std::max(out.longest_step, Clock::now() - before);
            if (stepped == ORVAM_OK) break;
            EXPECT_EQ(stepped, ORVAM_DEFERRED);
            auto left = std::chrono::nanoseconds(wait.wake_ns) - Clock::now().time_since_epoch();
            int ms = static_cast<int>(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
            pollfd p{wait.fd, wait.events, 0};
            poll(wait.fd >= 0 ? &p : nullptr, wait.fd >= 0 ? 1 : 0, ms);
        }
    }
}

struct ScriptDeleter {
    void operator()(OrvamScript* s) const { Orvam_FreeScript(s); }
};
using ScriptPtr = std::unique_ptr<OrvamScript, ScriptDeleter>;

TEST(ComponentScript, RoundsGiveTheBlockingAnswersWithEachTransferOnTheWireOnce) {
    Rig rig(7386);
    rig.set_holding(1001, 0x4142);
    rig.set_holding(1003, 0x0007);
    rig.sim.set(Area::Coils, 2, 1);
    ScriptPtr script(Orvam_NewScript());
    ASSERT_NE(script, nullptr);
    uint16_t first[4] = {}, second[1] = {};
    uint8_t coils[1] = {0xFF};
    uint16_t seven = 7;
    auto routine = [&] {
        uint32_t a = Orvam_ReadModuleValues(rig.handle, kHolding, 1000, first, 4, 4);
        if (a != 0) return a;
        // A write whose data comes from the first answer, then a read that depends on it.
        uint16_t echo = first[3];
        uint32_t b = Orvam_WriteModuleValues(rig.handle, 1002, &echo, 1, 1, 0);
        if (b != 0) return b;
        uint32_t c = Orvam_WriteModuleValues(rig.handle, 1003, &seven, 1, 1, 0);
        if (c != 0) return c;
        uint32_t d = Orvam_ReadDiscreteModuleValues(rig.handle, kCoils, 1, coils, 1, 3);
        if (d != 0) return d;
        return Orvam_ReadModuleValues(rig.handle, kHolding, 1002, second, 1, 1);
    };
    Outcome out = run_in_rounds(script.get(), routine);
    EXPECT_EQ(out.result, 0u);
    EXPECT_EQ(out.rounds, 6);  // five transfers
    EXPECT_EQ(first[1], 0x4142);
    EXPECT_EQ(second[0], 7);
    EXPECT_EQ(coils[0], 0x02);  // the unused bits of a bit read cleared, as a blocking read does
    std::vector<Request> expected = {req(3, 1000, 4), req(6, 1002, 1, {0x0007}), req(6, 1003, 1, {7}), req(1, 1, 3),
                                     req(3, 1002, 1)};
    EXPECT_EQ(rig.log(), expected);
    EXPECT_EQ(rig.holding(1002), 0x0007);

    // The record is the routine's: cleared, the next run asks the module again.
    rig.sim.clear_log();
    rig.set_holding(1001, 0x5152);
    Outcome again = run_in_rounds(script.get(), routine);
    EXPECT_EQ(again.result, 0u);
    EXPECT_EQ(first[1], 0x5152);
    EXPECT_EQ(rig.log().size(), 5u);
}

TEST(ComponentScript, FailuresAreAnsweredAsTheBlockingCallWouldAndStepsNeverWait) {
    // An exception from the module, a port nobody listens on, and a module that accepts and
    // never answers: the last takes the whole response time-out, spent in poll(), not in a step.
    Rig rig(7373);
    rig.fail_once(3, 1001, 2);
    ScriptPtr script(Orvam_NewScript());
    uint16_t words[2] = {};
    Outcome refused = run_in_rounds(script.get(), [&] {
        return Orvam_ReadModuleValues(rig.handle, kHolding, 1001, words, 2, 2);
    });
    EXPECT_EQ(refused.result, ORVAM_EXCEPTION_BASE + 2);

    QueueListener silent;
    ASSERT_TRUE(silent.ok);
    // A handle made within a round connects at its first transfer, in steps.
    uint32_t handle = 0;
    ASSERT_EQ(Orvam_BeginScript(script.get()), 0u);
    ASSERT_EQ(Orvam_CreateConnectionWithTimeouts(&handle, silent.address.c_str(), 2000, 300), 0u);
    ASSERT_EQ(Orvam_EndScript(script.get(), nullptr), 0u);
    auto start = Clock::now();
    Outcome timed_out = run_in_rounds(script.get(), [&] {
        return Orvam_ReadModuleValues(handle, kHolding, 1001, words, 2, 2);
    });
    EXPECT_EQ(timed_out.result, ORVAM_TIMEOUT);
    EXPECT_GE(Clock::now() - start, 290ms);
    EXPECT_LT(timed_out.longest_step, 100ms);
    Orvam_DestroyConnection(handle);
    close(silent.fd);

    QueueListener closed;
    int port_fd = closed.fd;
    close(port_fd);  // nothing listens there any more
    ASSERT_EQ(Orvam_BeginScript(script.get()), 0u);
    ASSERT_EQ(Orvam_CreateConnection(&handle, closed.address.c_str()), 0u);
    ASSERT_EQ(Orvam_EndScript(script.get(), nullptr), 0u);
    Outcome nobody = run_in_rounds(script.get(), [&] {
        return Orvam_ReadModuleValues(handle, kHolding, 1001, words, 2, 2);
    });
    EXPECT_EQ(nobody.result, ORVAM_CONNECT_REFUSED);
    Orvam_DestroyConnection(handle);
}

TEST(ComponentScript, StepsAndBlockingCallsShareOneLink) {
    // Blocking calls from another thread hammer the handle while a script reads it in steps:
    // every call of both succeeds with its own answer, one transfer at a time on the link.
    Rig rig(7373, true);
    rig.set_holding(1001, 0x1111);
    rig.set_holding(1002, 0x2222);
    ScriptPtr script(Orvam_NewScript());
    std::atomic<bool> stop{false};
    std::atomic<int> blocking_failures{0}, blocking_calls{0};
    std::thread other([&] {
        while (!stop) {
            uint16_t word = 0;
            if (Orvam_ReadModuleValues(rig.handle, kHolding, 1002, &word, 1, 1) != 0 || word != 0x2222)
                ++blocking_failures;
            ++blocking_calls;
        }
    });
    int wrong = 0;
    for (int i = 0; i < 200; ++i) {
        uint16_t word = 0;
        Outcome out = run_in_rounds(script.get(), [&] {
            return Orvam_ReadModuleValues(rig.handle, kHolding, 1001, &word, 1, 1);
        });
        if (out.result != 0 || word != 0x1111) ++wrong;
    }
    stop = true;
    other.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(blocking_failures.load(), 0);
    EXPECT_GT(blocking_calls.load(), 0);
}

TEST(ComponentScript, MisuseIsRefused) {
    ScriptPtr a(Orvam_NewScript()), b(Orvam_NewScript());
    OrvamWait wait{};
    EXPECT_EQ(Orvam_BeginScript(nullptr), ORVAM_INVALID_ARGUMENT);
    EXPECT_EQ(Orvam_StepScript(nullptr, &wait), ORVAM_INVALID_ARGUMENT);
    EXPECT_EQ(Orvam_StepScript(a.get(), nullptr), ORVAM_INVALID_ARGUMENT);
    EXPECT_EQ(Orvam_EndScript(a.get(), nullptr), ORVAM_INVALID_ARGUMENT);  // no round running
    ASSERT_EQ(Orvam_BeginScript(a.get()), 0u);
    EXPECT_EQ(Orvam_BeginScript(b.get()), ORVAM_INVALID_ARGUMENT);  // one round a thread
    EXPECT_EQ(Orvam_StepScript(a.get(), &wait), ORVAM_INVALID_ARGUMENT);
    EXPECT_EQ(Orvam_ClearScript(a.get()), ORVAM_INVALID_ARGUMENT);
    EXPECT_EQ(Orvam_EndScript(b.get(), nullptr), ORVAM_INVALID_ARGUMENT);
    EXPECT_EQ(Orvam_EndScript(a.get(), nullptr), 0u);
    // Nothing kept: a step has nothing to do.
    EXPECT_EQ(Orvam_StepScript(a.get(), &wait), ORVAM_OK);
    Orvam_FreeScript(nullptr);
}

}  // namespace
}  // namespace tarvix::test
