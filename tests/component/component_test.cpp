// The register access component against the simulator over loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "swallowing_listener.h"
#include "rig.h"
#include "tarvix/Tamlin.h"

namespace tarvix::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kHolding = ORVAM_AREA_HOLDING_REGISTERS;
constexpr int kInput = ORVAM_AREA_INPUT_REGISTERS;

// Returns the word and hands the status back through result, which must not be null. The word
// starts at 0, so a call that stores nothing yields 0; callers that only test a failure ignore the
// return value.
uint16_t read_one(uint32_t handle, int number, uint32_t* result) {
    uint16_t word = 0;
    *result = Orvam_ReadModuleValues(handle, kHolding, number, &word, 1, 1);
    return word;
}

// Retries a read until the component reconnects (it waits a second between attempts).
uint32_t read_until_ok(uint32_t handle, int number, uint16_t* word, std::chrono::milliseconds limit = 4000ms) {
    // The limit is checked only after an attempt, so even a limit of 0 makes one read, and the
    // loop can overrun by one call plus the pause. On giving up, the status of the last attempt is
    // returned.
    auto end = Clock::now() + limit;
    uint32_t result = 0;
    do {
        *word = read_one(handle, number, &result);
        if (result == 0) return result;
        // While the link is down a read fails at once, so without this pause the loop would spin
        // until the next reconnect.
        std::this_thread::sleep_for(50ms);
    } while (Clock::now() < end);
    return result;
}

// Checks both the values and the exact wire traffic: holding registers are read with function 3
// and input registers with 4, while a single word is written with 6 and several with 16.
TEST(ComponentWire, RegisterTransfersUseTheirFunctionCodesAndNumbers) {
    Rig rig(7373);
    rig.set_holding(1001, 0x4142);
    rig.set_input(3, 0xFF9C);
    uint16_t words[4] = {};
    // Four registers from 1000 land in order, so register 1001 arrives in words[1].
    EXPECT_EQ(Orvam_ReadModuleValues(rig.handle, kHolding, 1000, words, 4, 4), 0u);
    EXPECT_EQ(words[1], 0x4142);
    EXPECT_EQ(Orvam_ReadModuleValues(rig.handle, kInput, 3, words, 1, 1), 0u);
    EXPECT_EQ(words[0], 0xFF9C);
    uint16_t one = 1;
    EXPECT_EQ(Orvam_WriteModuleValues(rig.handle, 1000, &one, 1, 1, 0), 0u);
    uint16_t three[3] = {0x3132, 0x3334, 0x3536};
    EXPECT_EQ(Orvam_WriteModuleValues(rig.handle, 1001, three, 3, 3, 0), 0u);
    EXPECT_EQ(rig.holding(1003), 0x3536);
    // The simulator logs 1-based numbers: protocol address + 1.
    std::vector<Request> expected = {req(3, 1000, 4), req(4, 3, 1), req(6, 1000, 1, {1}),
                                     req(16, 1001, 3, {0x3132, 0x3334, 0x3536})};
    // Compares the whole log, so an extra, missing or reordered transfer fails as well as a wrong
    // one.
    EXPECT_EQ(rig.log(), expected);
}

// Bit n of a transfer goes to byte n / 8, bit n % 8. Read from number 1, inputs 1 and 3 are bits 0
// and 2 (0x05), and inputs 9 and 14 are bits 0 and 5 of the second byte (0x21).
TEST(ComponentWire, BitTransfersPackFromBitZeroOfTheFirstByte) {
    Rig rig(7386);
    for (int n : {1, 3, 9, 14}) rig.sim.set(Area::DiscreteInputs, n, 1);
    // Starts with all bits set, so that bits the read fails to clear show up.
    uint8_t inputs[2] = {0xFF, 0xFF};
    EXPECT_EQ(Orvam_ReadDiscreteModuleValues(rig.handle, ORVAM_AREA_DISCRETE_INPUTS, 1, inputs, 2, 14), 0u);
    EXPECT_EQ(inputs[0], 0x05);
    EXPECT_EQ(inputs[1], 0x21);  // bits 14 and 15 of the pattern are cleared
    // 0xA5 sent from bit 0 upwards is 1, 0, 1, 0, 0, 1, 0, 1, the order the log expects for coils
    // 1 to 8.
    uint8_t pattern = 0xA5;
    EXPECT_EQ(Orvam_WriteDiscreteModuleValues(rig.handle, 1, &pattern, 1, 8, 0), 0u);
    // Coil 2 is bit 1 of the pattern, so switching it on turns 0xA5 into 0xA7. A single coil goes
    // out as function 5, not 15.
    uint8_t on = 1;
    EXPECT_EQ(Orvam_WriteDiscreteModuleValues(rig.handle, 2, &on, 1, 1, 0), 0u);
    uint8_t coils = 0;
    EXPECT_EQ(Orvam_ReadDiscreteModuleValues(rig.handle, ORVAM_AREA_COILS, 1, &coils, 1, 8), 0u);
    EXPECT_EQ(coils, 0xA7);
    std::vector<Request> expected = {req(2, 1, 14), req(15, 1, 8, {1, 0, 1, 0, 0, 1, 0, 1}), req(5, 2, 1, {1}),
                                     req(1, 1, 8)};
    EXPECT_EQ(rig.log(), expected);
}

TEST(ComponentWire, RefusesBadArgumentsWithoutATransfer) {
    Rig rig(7373);
    // Larger than the biggest counts tried, so those cases fail on the count and not on the
    // buffer: 2001 bits need 251 bytes and 126 registers need 126 words.
    uint16_t words[200] = {};
    uint8_t bytes[300] = {};
    struct Case {
        const char* what;
        uint32_t result;
    } cases[] = {
        {"unknown register area", Orvam_ReadModuleValues(rig.handle, 2, 1, words, 1, 1)},
        {"register area for bits", Orvam_ReadDiscreteModuleValues(rig.handle, 3, 1, bytes, 1, 1)},
        {"number 0", Orvam_ReadModuleValues(rig.handle, kHolding, 0, words, 1, 1)},
        {"count 0", Orvam_ReadModuleValues(rig.handle, kHolding, 1, words, 1, 0)},
        {"126 registers", Orvam_ReadModuleValues(rig.handle, kHolding, 1, words, 200, 126)},
        {"124 registers written", Orvam_WriteModuleValues(rig.handle, 1, words, 200, 124, 0)},
        {"buffer shorter than count", Orvam_ReadModuleValues(rig.handle, kHolding, 1, words, 3, 4)},
        {"null buffer", Orvam_ReadModuleValues(rig.handle, kHolding, 1, nullptr, 1, 1)},
        {"past number 65536", Orvam_ReadModuleValues(rig.handle, kHolding, 65536, words, 2, 2)},
        {"9 bits in one byte", Orvam_ReadDiscreteModuleValues(rig.handle, 0, 1, bytes, 1, 9)},
        {"2001 bits", Orvam_ReadDiscreteModuleValues(rig.handle, 1, 1, bytes, 300, 2001)},
        {"1969 coils written", Orvam_WriteDiscreteModuleValues(rig.handle, 1, bytes, 300, 1969, 0)},
        {"negative count", Orvam_WriteDiscreteModuleValues(rig.handle, 1, bytes, 1, -1, 0)},
    };
    // The calls already ran, in list order, while the table was being initialised; this loop only
    // compares their results.
    for (const Case& c : cases) EXPECT_EQ(c.result, ORVAM_INVALID_ARGUMENT) << c.what;
    EXPECT_TRUE(rig.log().empty());
}

TEST(ComponentOpen, RejectsAnythingButDottedIPv4WithAnOptionalPort) {
    const char* bad[] = {"",
                         "localhost",
                         "127.0.0",
                         "127.0.0.1.5",
                         "256.0.0.1",
                         "127.0.0.1:",
                         "127.0.0.1:0",
                         "127.0.0.1:65536",
                         " 127.0.0.1",
                         "127.0.0.1 ",
                         "127.0.0.010",
                         "0x7f.0.0.1",
                         "127.0.0.1:80x",
                         "127.0.0.1:0502",
                         "-1.0.0.1",
                         nullptr};
    for (const char* text : bad) {
        // A nonzero start value shows that the failing open itself writes 0 to the cell.
        uint32_t cell = 77;
        EXPECT_EQ(Sorel_Open(&cell, text), ORVAM_INVALID_ADDRESS) << (text ? text : "(null)");
        EXPECT_EQ(cell, 0u);
    }
    // The address is valid here, so the null cell alone causes the failure, and it has a status of
    // its own.
    EXPECT_EQ(Sorel_Open(nullptr, "127.0.0.1"), ORVAM_INVALID_ARGUMENT);
}

TEST(ComponentOpen, RefusedPortFailsWithConnectRefusedAndAZeroCell) {
    // Declared outside the block because the port number must outlive the simulator that listened
    // on it.
    uint16_t port;
    {
        sim::Simulator sim(7373);
        port = sim.start();
    }  // stopped: nothing listens there now
    uint32_t cell = 77;
    std::string address = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(SYS_Install(&cell, address.c_str()), ORVAM_CONNECT_REFUSED);
    EXPECT_EQ(cell, 0u);
}

TEST(ComponentOpen, ConnectTimeOutFailsWithConnectTimedOut) {
    // A listener that never accepts: once its queue is full, the kernel drops
    // further connection attempts and they time out, as towards an absent module.
    QueueListener queue;
    ASSERT_TRUE(queue.ok);
    int listener = queue.fd;
    std::string address = queue.address;
    ScopedEnv connect_timeout("TARVIX_CONNECT_TIMEOUT_MS", "300");
    uint32_t queued = 0, cell = 77;
    ASSERT_EQ(SYS_Install(&queued, address.c_str()), 0u);  // fills the queue
    // Started after the first install, so only the second connect is timed. Lasting at least 250
    // ms of the 300 ms limit tells a real wait from an immediate refusal.
    auto start = Clock::now();
    EXPECT_EQ(SYS_Install(&cell, address.c_str()), ORVAM_CONNECT_TIMED_OUT);
    EXPECT_GE(Clock::now() - start, 250ms);
    EXPECT_EQ(cell, 0u);
    SYS_Release(queued);
    close(listener);
}

TEST(ComponentHandles, DeadOrForeignHandlesGiveInvalidHandle) {
    uint32_t released = 0;
    {
        Rig rig(7373);
        // Copied because the rig is gone by the time the dead handle is tried again.
        released = rig.handle;
        EXPECT_EQ(SYS_Release(rig.handle), 0u);
        EXPECT_EQ(SYS_Release(rig.handle), ORVAM_INVALID_HANDLE);
        rig.handle = 0;
    }
    uint16_t word = 0;
    uint32_t value = 0;
    // Three kinds of bad handle: zero, one that was valid until its release, and a number this
    // test never received from an install.
    for (uint32_t handle : {0u, released, 0xDEADBEEFu}) {
        EXPECT_EQ(Orvam_ReadModuleValues(handle, kHolding, 5, &word, 1, 1), ORVAM_INVALID_HANDLE);
        EXPECT_EQ(Orvam_GetCachedValue(handle, 35, &value), ORVAM_INVALID_HANDLE);
        EXPECT_EQ(SYS_EnableWatchDog(handle), ORVAM_INVALID_HANDLE);
        EXPECT_EQ(SYS_GetPassword(handle, nullptr), TARVIX_BASE_SYSTEM + 8);  // argument checks come first
    }
}

// The rig's handle stays open throughout, so the second id is compared with a released id and with
// a live one.
TEST(ComponentHandles, IdsAreNeverReused) {
    Rig rig(7373);
    uint32_t first = 0, second = 0;
    ASSERT_EQ(SYS_Install(&first, rig.address.c_str()), 0u);
    EXPECT_EQ(SYS_Release(first), 0u);
    ASSERT_EQ(SYS_Install(&second, rig.address.c_str()), 0u);
    EXPECT_NE(second, first);
    EXPECT_NE(second, rig.handle);
    EXPECT_EQ(SYS_Release(second), 0u);
}

// An exception is a complete answer, reported as ORVAM_EXCEPTION_BASE plus its code: 2, 4 and 3
// here. The stream stays in step, so the link is kept, and the simulator still counts just the
// connection made at the start.
TEST(ComponentFailures, ExceptionAnswersKeepTheLink) {
    Rig rig(7373);
    uint32_t result = 0;
    read_one(rig.handle, 2000, &result);  // not in the module's map
    EXPECT_EQ(result, ORVAM_EXCEPTION_BASE + 2);
    rig.fail_once(3, 5, 4);
    read_one(rig.handle, 5, &result);
    EXPECT_EQ(result, ORVAM_EXCEPTION_BASE + 4);
    uint16_t code = 0x6E;  // not a range this module offers
    EXPECT_EQ(Orvam_WriteModuleValues(rig.handle, 11, &code, 1, 1, 0), ORVAM_EXCEPTION_BASE + 3);
    // The same register that failed above now answers, since its fault was set for one transfer
    // only.
    EXPECT_EQ(read_one(rig.handle, 5, &result), 0x7373);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(rig.sim.connections_accepted(), 1u);
}

TEST(ComponentFailures, SilentModuleTimesOutAndItsLateAnswerIsNeverTaken) {
    // Declared before the rig, so the setting is in force when the handle is opened and is undone
    // only after the rig is destroyed.
    ScopedEnv timeout("TARVIX_TIMEOUT_MS", "200");
    Rig rig(7373);
    Fault late;
    late.kind = FaultKind::Delay;
    late.function = 3;
    // Limits the delay to register 4, so the later reads of register 5 are answered promptly. The
    // answer comes 500 ms after the request, some 300 ms after the caller gave up.
    late.first = late.last = 4;  // firmware
    late.delay = 500ms;
    rig.sim.add_fault(late);
    uint32_t result = 0;
    read_one(rig.handle, 4, &result);
    EXPECT_EQ(result, ORVAM_TIMEOUT);
    // Until the link is rebuilt, calls fail at once.
    auto before = Clock::now();
    read_one(rig.handle, 5, &result);
    EXPECT_EQ(result, ORVAM_CONNECTION_LOST);
    // Below the 200 ms time-out, so the call cannot have waited for an answer.
    EXPECT_LT(Clock::now() - before, 150ms);
    uint16_t word = 0;
    EXPECT_EQ(read_until_ok(rig.handle, 5, &word), 0u);
    EXPECT_EQ(word, 0x7373);  // the model code, not the late firmware answer

    Fault silent;
    silent.kind = FaultKind::Silence;
    silent.function = 3;
    silent.first = silent.last = 6;
    rig.sim.add_fault(silent);
    read_one(rig.handle, 6, &result);
    EXPECT_EQ(result, ORVAM_TIMEOUT);
}

TEST(ComponentFailures, ClosedAndGarbledAnswersDropTheLinkAndTheNextTransferReconnects) {
    struct Case {
        FaultKind kind;
        uint32_t expected;
    } cases[] = {{FaultKind::Close, ORVAM_CONNECTION_LOST}, {FaultKind::Garble, ORVAM_INVALID_RESPONSE}};
    for (const Case& c : cases) {
        Rig rig(7373);
        Fault f;
        f.kind = c.kind;
        rig.sim.add_fault(f);
        uint32_t result = 0;
        read_one(rig.handle, 5, &result);
        EXPECT_EQ(result, c.expected);
        uint16_t word = 0;
        // The attempts refused while the link is down send nothing, which is why the log below
        // holds two requests: the failed read and the one that succeeded.
        EXPECT_EQ(read_until_ok(rig.handle, 5, &word), 0u);
        EXPECT_EQ(word, 0x7373);
        // One connection from opening the rig and one reconnect.
        EXPECT_EQ(rig.sim.connections_accepted(), 2u);
        // The component never repeats a transfer on its own.
        EXPECT_EQ(rig.log().size(), 2u);
    }
}

TEST(ComponentFailures, ReconnectsToARestartedModuleAndForgetsCachedFacts) {
    uint16_t port = 0;
    uint32_t handle = 0;
    {
        sim::Simulator first(7373);
        port = first.start();
        ASSERT_EQ(SYS_Install(&handle, first.address().c_str()), 0u);
        // Stored on the first link; the check at the end shows that the reconnect dropped it.
        EXPECT_EQ(Orvam_SetCachedValue(handle, 35, 16), 0u);
    }
    uint32_t result = 0;
    read_one(handle, 5, &result);
    EXPECT_EQ(result, ORVAM_CONNECTION_LOST);

    sim::Simulator second(7373);
    // A value set only on the second simulator, before it starts, proves which one answered.
    second.set(Area::HoldingRegisters, 4, 0x0999);
    // The same port is required, because the handle reconnects to the address it was opened with.
    second.start(port);
    uint16_t word = 0;
    EXPECT_EQ(read_until_ok(handle, 4, &word), 0u);
    EXPECT_EQ(word, 0x0999);
    uint32_t cached = 0;
    EXPECT_EQ(Orvam_GetCachedValue(handle, 35, &cached), 0u);
    EXPECT_EQ(cached, ORVAM_CACHE_EMPTY);
    EXPECT_EQ(SYS_Release(handle), 0u);
}

// Calls made between reconnect attempts must fail at once. If each waited out its 200 ms and then
// slept 20 ms, 2500 ms would hold about 11 calls, so more than 20 proves that most were quick.
TEST(ComponentFailures, DeadModuleCostsAboutOneTimeoutPerSecondNotOnePerCall) {
    ScopedEnv timeout("TARVIX_TIMEOUT_MS", "200");
    Rig rig(7373);
    Fault dead;
    dead.kind = FaultKind::Silence;
    // Keeps the module silent for every transfer, not just the first.
    dead.once = false;
    rig.sim.add_fault(dead);
    int calls = 0, slow_calls = 0;
    auto end = Clock::now() + 2500ms;
    while (Clock::now() < end) {
        auto start = Clock::now();
        uint32_t result = 0;
        read_one(rig.handle, 5, &result);
        EXPECT_NE(result, 0u);
        if (Clock::now() - start >= 150ms) ++slow_calls;
        ++calls;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GT(calls, 20);
    // With about a second between attempts, the window has room for two or three waits; the upper
    // bound leaves one to spare.
    EXPECT_GE(slow_calls, 2);
    EXPECT_LE(slow_calls, 4);
    EXPECT_LE(rig.sim.connections_accepted(), 4u);
}

TEST(ComponentThreads, ConcurrentCallersGetTheirOwnAnswers) {
    Rig rig(7373);
    uint32_t second_handle = 0;
    ASSERT_EQ(SYS_Install(&second_handle, rig.address.c_str()), 0u);
    std::atomic<int> wrong{0};
    // Each thread reads a different register with a different value, so an answer given to the
    // wrong caller is counted. Failures go into an atomic counter that is checked after the joins.
    auto reader = [&](uint32_t handle, int number, uint16_t expected) {
        for (int i = 0; i < 300; ++i) {
            uint32_t result = 0;
            uint16_t word = read_one(handle, number, &result);
            if (result != 0 || word != expected) ++wrong;
        }
    };
    // Two threads on one handle, and a third on another handle to the same module.
    std::thread a(reader, rig.handle, 5, 0x7373);
    std::thread b(reader, rig.handle, 4, 0x0312);
    std::thread c(reader, second_handle, 6, 1);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(SYS_Release(second_handle), 0u);
}

// The read starts at 0 ms and is answered at about 300 ms, the release comes at about 100 ms, and
// the second read at about 500 ms. The sleeps set this order, so keep their proportions when
// changing one.
TEST(ComponentThreads, ReleaseDuringACallOnAnotherThreadIsSafe) {
    Rig rig(7373);
    Fault slow;
    slow.kind = FaultKind::Delay;
    slow.delay = 300ms;
    rig.sim.add_fault(slow);
    // Both start at values the test does not expect, so an unwritten result cannot pass.
    uint32_t during = 0xFFFF, after = 0;
    std::thread caller([&] {
        read_one(rig.handle, 5, &during);
        std::this_thread::sleep_for(200ms);
        read_one(rig.handle, 5, &after);
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(SYS_Release(rig.handle), 0u);
    // The results are plain variables written by the other thread, so they may be read only after
    // the join.
    caller.join();
    EXPECT_EQ(during, 0u);  // the call in progress finishes first
    EXPECT_EQ(after, ORVAM_INVALID_HANDLE);
    rig.handle = 0;
}

TEST(ComponentCache, KeysReadEmptyUntilStored) {
    Rig rig(7373, false, true);
    uint32_t value = 0;
    for (uint32_t key : {0u, 5u, 35u, 36u, 255u}) {
        // An unset key is not an error: the call succeeds and gives ORVAM_CACHE_EMPTY.
        EXPECT_EQ(Orvam_GetCachedValue(rig.handle, key, &value), 0u);
        EXPECT_EQ(value, ORVAM_CACHE_EMPTY);
    }
    EXPECT_EQ(Orvam_SetCachedValue(rig.handle, 36, 0x7373), 0u);
    EXPECT_EQ(Orvam_GetCachedValue(rig.handle, 36, &value), 0u);
    EXPECT_EQ(value, 0x7373u);
    // One past the highest key, as 255 was accepted above.
    EXPECT_EQ(Orvam_SetCachedValue(rig.handle, 256, 1), ORVAM_INVALID_ARGUMENT);
    EXPECT_EQ(Orvam_GetCachedValue(rig.handle, 35, nullptr), ORVAM_INVALID_ARGUMENT);
    // Cache calls are answered locally, without a request to the module.
    EXPECT_TRUE(rig.log().empty());
}

}  // namespace
}  // namespace tarvix::test
