// The component's transport against a hostile module: every answer a strict
// client must refuse, answers split, late or repeated, signals, forks and a
// host with many descriptors.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "hostile_module.h"
#include "swallowing_listener.h"
#include "rig.h"
#include "tarvix/Tamlin.h"

namespace tarvix::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sim::Exchange;
using sim::hostile_bit;
using sim::hostile_word;
using sim::HostileModule;
using sim::Piece;
using sim::Reaction;

constexpr int kHolding = ORVAM_AREA_HOLDING_REGISTERS;

// The correct answer, changed by `edit`.
sim::Script edited(std::function<void(std::vector<uint8_t>&)> edit) {
    return [edit](const Exchange& e) {
        std::vector<uint8_t> frame = e.correct;
        edit(frame);
        return Reaction{{Piece{frame}}};
    };
}

sim::Script correct() {
    return [](const Exchange& e) { return Reaction{{Piece{e.correct}}}; };
}

// A connection to `module` for one test.
struct Link {
    explicit Link(const HostileModule& module) {
        address = module.address();
        EXPECT_EQ(Sorel_Open(&handle, address.c_str()), 0u);
    }
    ~Link() {
        if (handle != 0) Sorel_Close(handle);
    }
    std::string address;
    uint32_t handle = 0;
};

// One of the kit's transfers, with what a correct module answers.
struct Call {
    const char* what;
    std::function<uint32_t(uint32_t handle)> run;
    std::function<bool()> got_correct_data;  // for reads; writes have none
};

// Reads and writes of every function code the component sends, into buffers kept here.
struct Calls {
    uint16_t words[10] = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
    uint8_t bits[2] = {0xEE, 0xEE};
    uint16_t values[3] = {0x1234, 0x5678, 0x9ABC};
    uint8_t coils[2] = {0x5A, 0x01};

    std::vector<Call> all() {
        auto fill = [this] {
            std::fill(std::begin(words), std::end(words), 0xEEEE);
            bits[0] = bits[1] = 0xEE;
        };
        auto words_ok = [this](int function, unsigned first) {
            return [this, function, first] {
                for (unsigned i = 0; i < 10; ++i)
                    if (words[i] != hostile_word(function, first + i)) return false;
                return true;
            };
        };
        auto bits_ok = [this](int function, unsigned first) {
            return [this, function, first] {
                for (unsigned i = 0; i < 12; ++i)
                    if (((bits[i / 8] >> (i % 8)) & 1) != hostile_bit(function, first + i)) return false;
                return (bits[1] & 0xF0) == 0;
            };
        };
        return {
            {"fc3",
             [=, this](uint32_t h) {
                 fill();
                 return Orvam_ReadModuleValues(h, kHolding, 11, words, 10, 10);
             },
             words_ok(3, 10)},
            {"fc4",
             [=, this](uint32_t h) {
                 fill();
                 return Orvam_ReadModuleValues(h, 3, 21, words, 10, 10);
             },
             words_ok(4, 20)},
            {"fc1",
             [=, this](uint32_t h) {
                 fill();
                 return Orvam_ReadDiscreteModuleValues(h, 0, 5, bits, 2, 12);
             },
             bits_ok(1, 4)},
            {"fc2",
             [=, this](uint32_t h) {
                 fill();
                 return Orvam_ReadDiscreteModuleValues(h, 1, 9, bits, 2, 12);
             },
             bits_ok(2, 8)},
            {"fc6", [this](uint32_t h) { return Orvam_WriteModuleValues(h, 7, values, 1, 1, 0); }, nullptr},
            {"fc16", [this](uint32_t h) { return Orvam_WriteModuleValues(h, 7, values, 3, 3, 0); }, nullptr},
            {"fc5", [this](uint32_t h) { return Orvam_WriteDiscreteModuleValues(h, 3, coils, 1, 1, 0); }, nullptr},
            {"fc15", [this](uint32_t h) { return Orvam_WriteDiscreteModuleValues(h, 3, coils, 2, 10, 0); }, nullptr},
        };
    }
};

bool is_write(const std::vector<uint8_t>& frame) {
    return frame[7] == 5 || frame[7] == 6 || frame[7] == 15 || frame[7] == 16;
}

TEST(TransportHostile, CorrectAnswersOfEveryFunctionArriveWholeOrInPieces) {
    for (bool split : {false, true}) {
        HostileModule module([split](const Exchange& e) {
            if (!split) return Reaction{{Piece{e.correct}}};
            // Header, then each byte of the rest with pauses.
            Reaction r{{Piece{{e.correct.begin(), e.correct.begin() + 7}}}};
            for (size_t i = 7; i < e.correct.size(); ++i) r.pieces.push_back(Piece{{e.correct[i]}, 2ms});
            return r;
        });
        module.start();
        Link link(module);
        Calls calls;
        for (const Call& c : calls.all()) {
            EXPECT_EQ(c.run(link.handle), 0u) << c.what << (split ? " split" : "");
            if (c.got_correct_data) {
                EXPECT_TRUE(c.got_correct_data()) << c.what;
            }
        }
        EXPECT_EQ(module.connections(), 1u);
    }
}

// Each answer here is refused with 0x15 at once, its data never stored, and the link
// dropped: a later answer cannot be paired with the wrong request.
TEST(TransportHostile, AnswersAStrictClientRefusesAreInvalidResponses) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> edit;
        bool writes_only = false;
    } cases[] = {
        {"another unit id", [](auto& f) { f[6] = 2; }},
        {"another transaction", [](auto& f) { f[1] ^= 0x01; }},
        {"protocol id 1", [](auto& f) { f[3] = 1; }},
        {"length field 0", [](auto& f) { f[4] = f[5] = 0; }},
        {"length field one short", [](auto& f) { f[5] -= 1; }},
        {"length field one long", [](auto& f) { f[5] += 1; }},
        {"length field 0xFFFF", [](auto& f) { f[4] = f[5] = 0xFF; }},
        {"another function", [](auto& f) { f[7] = 17; }},
        {"exception code 0",
         [](auto& f) {
             f.resize(9);
             f[4] = 0;
             f[5] = 3;
             f[7] |= 0x80;
             f[8] = 0;
         }},
        {"exception code 0x80",
         [](auto& f) {
             f.resize(9);
             f[4] = 0;
             f[5] = 3;
             f[7] |= 0x80;
             f[8] = 0x80;
         }},
        {"exception in a longer frame",
         [](auto& f) {
             f[7] |= 0x80;
             f[8] = 2;
         }},
        {"byte count off by one",
         [](auto& f) {
             if (!is_write(f)) f[8] += 1;
             else f[9] ^= 1;
         }},
        {"echo with another address", [](auto& f) { f[9] ^= 0x01; }, true},
        {"echo with another value or quantity", [](auto& f) { f[11] ^= 0x01; }, true},
    };
    ScopedEnv timeout("TARVIX_TIMEOUT_MS", "2000");
    for (const Case& c : cases) {
        HostileModule module(edited(c.edit));
        module.start();
        Link link(module);
        Calls calls;
        for (const Call& call : calls.all()) {
            if (c.writes_only && call.got_correct_data) continue;
            auto start = Clock::now();
            uint32_t result = call.run(link.handle);
            // A call that cannot get through the wait for a reconnect reopens the handle.
            if (result == ORVAM_CONNECTION_LOST || result == ORVAM_CONNECT_FAILED || result == ORVAM_CONNECT_REFUSED ||
                result == ORVAM_CONNECT_TIMED_OUT) {
                Sorel_Close(link.handle);
                ASSERT_EQ(Sorel_Open(&link.handle, link.address.c_str()), 0u);
                start = Clock::now();
                result = call.run(link.handle);
            }
            EXPECT_EQ(result, ORVAM_INVALID_RESPONSE) << c.what << ", " << call.what;
            EXPECT_LT(Clock::now() - start, 500ms) << c.what << ", " << call.what;  // no wait for more bytes
            // Reads fill their buffers with 0xEE before the call: nothing was stored.
            for (uint16_t w : calls.words) EXPECT_EQ(w, 0xEEEE) << c.what << ", " << call.what;
            for (uint8_t b : calls.bits) EXPECT_EQ(b, 0xEE) << c.what << ", " << call.what;
        }
    }
}

TEST(TransportHostile, ExceptionCodesOneTo126KeepTheLink) {
    uint8_t code = 0;
    HostileModule module(edited([&code](std::vector<uint8_t>& f) {
        f.resize(9);
        f[4] = 0;
        f[5] = 3;
        f[7] |= 0x80;
        f[8] = code;
    }));
    module.start();
    Link link(module);
    uint16_t word = 0;
    for (int n : {1, 2, 4, 11, 0x7E}) {
        code = static_cast<uint8_t>(n);
        EXPECT_EQ(Orvam_ReadModuleValues(link.handle, kHolding, 1, &word, 1, 1), ORVAM_EXCEPTION_BASE + n);
    }
    EXPECT_EQ(module.connections(), 1u);
}

// Bytes the module sends beyond its answer are never read as the next answer.
TEST(TransportHostile, LeftoverBytesNeverPoisonTheNextCall) {
    struct Case {
        const char* what;
        std::function<Reaction(const Exchange&)> react;
    } cases[] = {
        {"the answer twice",
         [](const Exchange& e) {
             return Reaction{{Piece{e.correct}, Piece{e.correct}}};
         }},
        {"a second frame with the next transaction id",
         [](const Exchange& e) {
             std::vector<uint8_t> next = e.correct;
             next[1] = static_cast<uint8_t>(next[1] + 1);
             if (next[1] == 0) next[0] = static_cast<uint8_t>(next[0] + 1);
             for (size_t i = 9; i < next.size(); ++i) next[i] = static_cast<uint8_t>(~next[i]);
             return Reaction{{Piece{e.correct}, Piece{next}}};
         }},
        {"a stray byte after an exception",
         [](const Exchange& e) {
             std::vector<uint8_t> ex(e.correct.begin(), e.correct.begin() + 9);
             ex[5] = 3;
             ex[7] |= 0x80;
             ex[8] = 2;
             return Reaction{{Piece{ex}, Piece{{0x00}}}};
         }},
    };
    for (const Case& c : cases) {
        HostileModule module(c.react);
        module.start();
        Link link(module);
        Calls calls;
        auto all = calls.all();
        for (int round = 0; round < 3; ++round) {
            uint32_t result = all[0].run(link.handle);
            if (result == 0) {
                EXPECT_TRUE(all[0].got_correct_data()) << c.what;
            } else {
                EXPECT_EQ(result, ORVAM_EXCEPTION_BASE + 2) << c.what;
            }
            std::this_thread::sleep_for(20ms);  // the extra bytes are there before the next request
        }
        EXPECT_EQ(module.connections(), 1u) << c.what;
    }
}

TEST(TransportHostile, TheResponseTimeOutBoundsTheWholeAnswer) {
    ScopedEnv timeout("TARVIX_TIMEOUT_MS", "300");
    HostileModule module([](const Exchange& e) {
        Reaction r;
        for (uint8_t b : e.correct) r.pieces.push_back(Piece{{b}, 60ms});
        return r;
    });
    module.start();
    Link link(module);
    uint16_t words[10];
    auto start = Clock::now();
    EXPECT_EQ(Orvam_ReadModuleValues(link.handle, kHolding, 1, words, 10, 10), ORVAM_TIMEOUT);
    auto took = Clock::now() - start;
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 700ms);  // the whole answer would take 1.7 s
}

TEST(TransportHostile, ALateAnswerIsNeverTakenForTheNextOne) {
    ScopedEnv timeout("TARVIX_TIMEOUT_MS", "200");
    std::atomic<int> served{0};
    HostileModule module([&served](const Exchange& e) {
        return Reaction{{Piece{e.correct, served++ == 0 ? 300ms : 0ms}}};
    });
    module.start();
    Link link(module);
    uint16_t word = 0;
    EXPECT_EQ(Orvam_ReadModuleValues(link.handle, kHolding, 1, &word, 1, 1), ORVAM_TIMEOUT);
    std::this_thread::sleep_for(1100ms);  // the late answer has arrived, and the reconnect interval passed
    uint32_t result = Orvam_ReadModuleValues(link.handle, kHolding, 2, &word, 1, 1);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(word, hostile_word(3, 1));
}

// A module that accepts and never answers is asked less and less often: 1 s,
// then 2 s after the time-out on the re-established link, and so on up to 8 s.
TEST(TransportDeadModule, SilenceAfterEveryReconnectDoublesTheWait) {
    ScopedEnv timeout("TARVIX_TIMEOUT_MS", "100");
    HostileModule module([](const Exchange&) { return Reaction{}; });
    module.start();
    Link link(module);
    int slow = 0;
    auto end = Clock::now() + 4500ms;
    while (Clock::now() < end) {
        uint16_t word = 0;
        auto start = Clock::now();
        EXPECT_NE(Orvam_ReadModuleValues(link.handle, kHolding, 1, &word, 1, 1), 0u);
        if (Clock::now() - start >= 80ms) ++slow;
        std::this_thread::sleep_for(10ms);
    }
    // Time-outs at about 0, 1.1 and 3.2 s; once a second would make five.
    EXPECT_EQ(slow, 3);
    EXPECT_EQ(module.connections(), 3u);
}

// Reads every 10 ms until `done` holds or `limit` passes; the time it took.
Clock::duration poll_until(uint32_t handle, const std::function<bool(uint32_t)>& done, Clock::duration limit = 5s) {
    auto start = Clock::now();
    for (;;) {
        uint16_t word = 0;
        uint32_t result = Orvam_ReadModuleValues(handle, kHolding, 1, &word, 1, 1);
        if (done(result) || Clock::now() - start > limit) return Clock::now() - start;
        std::this_thread::sleep_for(10ms);
    }
}

TEST(TransportDeadModule, AnAnswerResetsTheWait) {
    ScopedEnv timeout("TARVIX_TIMEOUT_MS", "100");
    std::atomic<bool> silent{true};
    HostileModule module([&silent](const Exchange& e) { return silent ? Reaction{} : Reaction{{Piece{e.correct}}}; });
    module.start();
    Link link(module);
    auto timed_out = [](uint32_t result) { return result == ORVAM_TIMEOUT; };
    poll_until(link.handle, timed_out);
    poll_until(link.handle, timed_out);  // on the re-established link: the next wait is 2 s
    silent = false;
    EXPECT_GE(poll_until(link.handle, [](uint32_t result) { return result == 0; }), 1800ms);
    silent = true;
    poll_until(link.handle, timed_out);
    // The answer in between brought the wait back to 1 s.
    EXPECT_LT(poll_until(link.handle, [&](uint32_t) { return module.connections() == 4; }), 1500ms);
}

// An address that swallows connects never holds a caller for the connect time-out.
TEST(TransportDeadModule, AReconnectNeverBlocksACall) {
    QueueListener queue;
    ASSERT_TRUE(queue.ok);
    int listener = queue.fd;
    std::string address = queue.address;
    uint32_t handle = 0;
    ASSERT_EQ(Sorel_Open(&handle, address.c_str()), 0u);
    close(accept(listener, nullptr, nullptr));  // the module drops the link...
    int filler = queue.fill();
    ASSERT_GE(filler, 0);  // ...and takes no more connects
    auto longest = Clock::duration::zero();
    int calls = 0;
    auto end = Clock::now() + 3500ms;
    while (Clock::now() < end) {
        uint16_t word = 0;
        auto start = Clock::now();
        uint32_t result = Orvam_ReadModuleValues(handle, kHolding, 1, &word, 1, 1);
        EXPECT_TRUE(result == ORVAM_CONNECTION_LOST || result == ORVAM_CONNECT_TIMED_OUT) << result;
        longest = std::max(longest, Clock::now() - start);
        ++calls;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GT(calls, 100);
    EXPECT_LT(longest, 200ms);  // the connect time-out is 2 s
    Sorel_Close(handle);
    close(filler);
    close(listener);
}

// Signals arrive every few milliseconds on the calling thread; handlers without SA_RESTART.
class Interrupter {
public:
    Interrupter() : target_(pthread_self()) {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &old_);
        thread_ = std::thread([this] {
            while (!stop_) {
                pthread_kill(target_, SIGUSR1);
                ++sent_;
                std::this_thread::sleep_for(5ms);
            }
        });
    }
    ~Interrupter() {
        stop_ = true;
        thread_.join();
        sigaction(SIGUSR1, &old_, nullptr);
    }
    int sent() const { return sent_; }

private:
    pthread_t target_;
    struct sigaction old_ {};
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

TEST(TransportSignals, SignalsNeitherFailAConnectNorAnAnswer) {
    // A listener whose queue is full: the connect completes only once it accepts, after 300 ms.
    QueueListener queue;
    ASSERT_TRUE(queue.ok);
    int listener = queue.fd;
    int filler = queue.fill();
    ASSERT_GE(filler, 0);
    std::thread acceptor([listener] {
        std::this_thread::sleep_for(300ms);
        close(accept(listener, nullptr, nullptr));
    });
    std::string address = queue.address;
    ScopedEnv connect_timeout("TARVIX_CONNECT_TIMEOUT_MS", "5000");
    uint32_t handle = 0;
    {
        Interrupter signals;
        auto start = Clock::now();
        EXPECT_EQ(Sorel_Open(&handle, address.c_str()), 0u);
        EXPECT_GE(Clock::now() - start, 250ms);
        EXPECT_GT(signals.sent(), 10);
    }
    acceptor.join();
    Sorel_Close(handle);
    close(filler);
    close(listener);

    HostileModule module([](const Exchange& e) { return Reaction{{Piece{e.correct, 200ms}}}; });
    module.start();
    Link link(module);
    Interrupter signals;
    uint16_t word = 0;
    EXPECT_EQ(Orvam_ReadModuleValues(link.handle, kHolding, 9, &word, 1, 1), 0u);
    EXPECT_EQ(word, hostile_word(3, 8));
}

TEST(TransportDescriptors, WorksWithDescriptorNumbersAbove1024) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 1200) GTEST_SKIP() << "descriptor limit " << limit.rlim_max;
    rlimit raised = limit;
    raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    std::vector<int> held;
    for (int fd = open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0 && fd < 1100;
         fd = open("/dev/null", O_RDONLY | O_CLOEXEC))
        held.push_back(fd);
    ASSERT_GE(held.size(), 1000u);
    {
        HostileModule module(correct());
        module.start();
        Link link(module);
        Calls calls;
        for (const Call& c : calls.all()) EXPECT_EQ(c.run(link.handle), 0u) << c.what;
    }
    for (int fd : held) close(fd);
    setrlimit(RLIMIT_NOFILE, &limit);
}

bool g_forked_child = false;

// A child runs `body` and exits normally (static destructors run); its exit code is returned.
int in_child(const std::function<bool()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        g_forked_child = true;
        std::exit(body() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(TransportFork, ConnectionsBelongToTheProcessThatOpenedThem) {
    Rig rig(7373);
    uint16_t word = 0;
    auto read = [&](int number, uint16_t expected) {
        return Orvam_ReadModuleValues(rig.handle, kHolding, number, &word, 1, 1) == 0 && word == expected;
    };
    // A child that only exits leaves the parent's link alone.
    EXPECT_EQ(in_child([] { return true; }), 0);
    EXPECT_TRUE(read(5, 0x7373));
    EXPECT_EQ(rig.sim.connections_accepted(), 1u);

    // A child using the inherited handle gets a link of its own, while the parent goes on with its own.
    std::atomic<bool> stop{false};
    std::atomic<int> parent_wrong{0};
    std::thread parent([&] {
        uint16_t w = 0;
        while (!stop)
            if (Orvam_ReadModuleValues(rig.handle, kHolding, 4, &w, 1, 1) != 0 || w != 0x0312) ++parent_wrong;
    });
    int child = in_child([&] {
        for (int i = 0; i < 300; ++i)
            if (!read(5, 0x7373)) return false;
        return true;
    });
    stop = true;
    parent.join();
    EXPECT_EQ(child, 0);
    EXPECT_EQ(parent_wrong.load(), 0);
    EXPECT_TRUE(read(5, 0x7373));
    EXPECT_EQ(rig.sim.connections_accepted(), 2u);
}

}  // namespace
}  // namespace tarvix::test

// A forked child keeps only the forking thread: the leak checker would take what
// only the parent's other threads still hold for leaks, and could wait forever
// for a lock one of them held at the fork.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() {
    return tarvix::test::g_forked_child ? 1 : 0;
}
