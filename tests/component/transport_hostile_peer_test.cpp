// The component against modules that try to hold a call or steer it: a module
// that sends without pause, a module that answers late to many threads on one
// handle, exception codes beside the libraries' own bytes, modules that watch
// transaction ids to answer ahead.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hostile_module.h"
#include "rig.h"
#include "tarvix/Tamlin.h"

namespace tarvix::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sim::Exchange;
using sim::HostileModule;
using sim::Piece;
using sim::Reaction;

constexpr int kHolding = ORVAM_AREA_HOLDING_REGISTERS;

// Waits up to `limit` for `done` to hold.
template <typename Condition>
bool eventually(Condition done, std::chrono::milliseconds limit = 5000ms) {
    auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A module that sends random bytes from the moment it accepts, as fast as the
// kernel takes them, and never reads.
class Flooder {
public:
    Flooder() {
        listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ok_ = listen_fd_ >= 0 && bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
              listen(listen_fd_, 16) == 0 && getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
        address_ = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
        std::mt19937 random(7);
        for (uint8_t& b : garbage_) b = static_cast<uint8_t>(random());
        thread_ = std::thread([this] { run(); });
    }
    ~Flooder() {
        stop_ = true;
        thread_.join();
        for (int fd : clients_) close(fd);
        close(listen_fd_);
    }
    bool ok() const { return ok_; }
    const std::string& address() const { return address_; }
    uint64_t sent() const { return sent_.load(); }

private:
    void run() {
        while (!stop_) {
            std::vector<pollfd> p{{listen_fd_, POLLIN, 0}};
            for (int fd : clients_) p.push_back({fd, POLLOUT, 0});
            if (poll(p.data(), p.size(), 20) <= 0) continue;
            if (p[0].revents != 0) {
                int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0) clients_.push_back(fd);
            }
            for (size_t i = 1; i < p.size(); ++i) {
                if (p[i].revents == 0) continue;
                ssize_t n = send(p[i].fd, garbage_, sizeof garbage_, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) sent_ += static_cast<uint64_t>(n);
            }
        }
    }

    int listen_fd_ = -1;
    bool ok_ = false;
    std::string address_;
    uint8_t garbage_[65536];
    std::vector<int> clients_;  // kept open until the end: the kit's side decides when a link ends
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sent_{0};
    std::thread thread_;
};

TEST(TransportHostilePeer, AModuleThatSendsWithoutPauseNeverHoldsACallPastItsTimeOut) {
    ScopedEnv timeout("TARVIX_TIMEOUT_MS", "100");
    const auto bound = 100ms + 50ms;
    Flooder module;
    ASSERT_TRUE(module.ok());
    uint16_t words[10];
    // A fresh handle each time, the module's bytes already piled up on it.
    for (int round = 0; round < 10; ++round) {
        uint32_t handle = 0;
        ASSERT_EQ(Sorel_Open(&handle, module.address().c_str()), 0u) << round;
        uint64_t before = module.sent();
        ASSERT_TRUE(eventually([&] { return module.sent() > before + 32 * 1024; })) << round;
        auto start = Clock::now();
        uint32_t status = Orvam_ReadModuleValues(handle, kHolding, 1, words, 10, 10);
        auto took = Clock::now() - start;
        EXPECT_TRUE(status == ORVAM_INVALID_RESPONSE || status == ORVAM_TIMEOUT) << round << ": " << status;
        EXPECT_LE(took, bound) << round;
        Sorel_Close(handle);
    }
    // One handle for a while: reconnects to the module flood at once too.
    uint32_t handle = 0;
    ASSERT_EQ(Sorel_Open(&handle, module.address().c_str()), 0u);
    auto end = Clock::now() + 2500ms;
    int calls = 0;
    while (Clock::now() < end) {
        auto start = Clock::now();
        uint32_t status = Orvam_ReadModuleValues(handle, kHolding, 1, words, 10, 10);
        auto took = Clock::now() - start;
        EXPECT_NE(status, ORVAM_OK);
        EXPECT_LE(took, bound) << "call " << calls;
        ++calls;
        std::this_thread::sleep_for(10ms);
    }
    Sorel_Close(handle);
}

TEST(TransportHostilePeer, ThreadsSharingAHandleWaitNoLongerThanTheirTimeOut) {
    ScopedEnv timeout("TARVIX_TIMEOUT_MS", "300");
    const auto limit = 2 * 300ms;
    HostileModule module([](const Exchange& e) { return Reaction{{Piece{e.correct, 250ms}}}; });
    module.start();
    uint32_t handle = 0;
    ASSERT_EQ(Sorel_Open(&handle, module.address().c_str()), 0u);
    std::atomic<int> successes{0}, wrong{0}, overlong{0}, other{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 4; ++i) {
                const int first = 1 + 100 * t + i;
                uint16_t words[4] = {};
                auto start = Clock::now();
                uint32_t status = Orvam_ReadModuleValues(handle, kHolding, first, words, 4, 4);
                if (Clock::now() - start > limit) ++overlong;
                if (status == ORVAM_OK) {
                    ++successes;
                    for (unsigned k = 0; k < 4; ++k)
                        if (words[k] != sim::hostile_word(3, static_cast<unsigned>(first - 1) + k)) ++wrong;
                } else if (status != ORVAM_TIMEOUT && status != ORVAM_CONNECTION_LOST &&
                           status != ORVAM_CONNECT_FAILED && status != ORVAM_CONNECT_REFUSED &&
                           status != ORVAM_CONNECT_TIMED_OUT) {
                    ++other;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    Sorel_Close(handle);
    EXPECT_EQ(overlong.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(other.load(), 0);
    EXPECT_GE(successes.load(), 1);
    // A call that could not get the link in time sent nothing.
    EXPECT_LT(module.requests(), 32u);
}

TEST(TransportHostilePeer, ExceptionCodesFrom0x7FAreInvalidAnswersNotLibraryBytes) {
    uint8_t code = 0;
    HostileModule module([&code](const Exchange& e) {
        std::vector<uint8_t> frame(e.correct.begin(), e.correct.begin() + 9);
        frame[4] = 0;
        frame[5] = 3;
        frame[7] = static_cast<uint8_t>(e.request[7] | 0x80);
        frame[8] = code;
        return Reaction{{Piece{frame}}};
    });
    module.start();
    // clang-format off
    const struct {
        uint8_t code;
        uint32_t status;
    } cases[] = {
        {.code = 0x01, .status = ORVAM_EXCEPTION_BASE + 0x01},
        {.code = 0x7E, .status = ORVAM_EXCEPTION_BASE + 0x7E},
        {.code = 0x7F, .status = ORVAM_INVALID_RESPONSE},
        {.code = 0x80, .status = ORVAM_INVALID_RESPONSE},
        {.code = 0xFF, .status = ORVAM_INVALID_RESPONSE},
    };
    // clang-format on
    for (const auto& c : cases) {
        uint32_t handle = 0;
        ASSERT_EQ(Sorel_Open(&handle, module.address().c_str()), 0u);
        code = c.code;
        uint16_t word = 0;
        uint32_t status = Orvam_ReadModuleValues(handle, kHolding, 1, &word, 1, 1);
        EXPECT_EQ(status, c.status) << int(c.code);
        EXPECT_NE(status, TARVIX_STATUS_NOTHING_CHOSEN) << int(c.code);
        // Through a library, the text says what the module did.
        std::string text = SYS_GetStatusText(TARVIX_BASE_SYSTEM + status);
        EXPECT_EQ(text.find("nothing"), std::string::npos) << int(c.code) << ": " << text;
        Sorel_Close(handle);
    }
}

// The transaction ids the module saw, in the order it saw them.
struct IdLog {
    std::mutex mutex;
    std::vector<uint16_t> ids;
    size_t size() {
        std::lock_guard lock(mutex);
        return ids.size();
    }
    std::vector<uint16_t> since(size_t from) {
        std::lock_guard lock(mutex);
        return {ids.begin() + static_cast<long>(from), ids.end()};
    }
};

// Pairs of successive ids: what a module would learn a sequence from.
std::set<std::pair<uint16_t, uint16_t>> pairs(const std::vector<uint16_t>& ids) {
    std::set<std::pair<uint16_t, uint16_t>> out;
    for (size_t i = 1; i < ids.size(); ++i) out.emplace(ids[i - 1], ids[i]);
    return out;
}

bool share_a_pair(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    auto pa = pairs(a);
    for (const auto& p : pairs(b))
        if (pa.count(p) != 0) return true;
    return false;
}

TEST(TransportHostilePeer, TransactionIdsOfOneLinkTellNothingOfAnotherLinksOrAForkedChilds) {
    IdLog log;
    HostileModule module([&log](const Exchange& e) {
        std::lock_guard lock(log.mutex);
        log.ids.push_back(static_cast<uint16_t>(e.request[0] << 8 | e.request[1]));
        return Reaction{{Piece{e.correct}}};
    });
    module.start();
    auto read_n = [](uint32_t handle, int n) {
        uint16_t word = 0;
        for (int i = 0; i < n; ++i)
            if (Orvam_ReadModuleValues(handle, kHolding, 1 + i, &word, 1, 1) != ORVAM_OK) return false;
        return true;
    };
    uint32_t a = 0, b = 0;
    ASSERT_EQ(Sorel_Open(&a, module.address().c_str()), 0u);
    ASSERT_EQ(Sorel_Open(&b, module.address().c_str()), 0u);
    ASSERT_TRUE(read_n(a, 200));
    std::vector<uint16_t> first = log.since(0);
    ASSERT_TRUE(read_n(b, 200));
    std::vector<uint16_t> second = log.since(first.size());
    ASSERT_EQ(first.size(), 200u);
    ASSERT_EQ(second.size(), 200u);
    EXPECT_FALSE(share_a_pair(first, second));
    // The ids spread over the whole range rather than counting or cycling in a corner of it.
    std::set<unsigned> high_nibbles;
    for (uint16_t id : first) high_nibbles.insert(id >> 12u);
    EXPECT_EQ(high_nibbles.size(), 16u);
    for (size_t i = 1; i < first.size(); ++i) EXPECT_NE(first[i], first[i - 1]);

    // A forked child using the inherited handle does not use the ids its parent goes on with.
    size_t mark = log.size();
    pid_t pid = fork();
    if (pid == 0) _exit(read_n(a, 50) ? 0 : 1);
    int status = -1;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<uint16_t> child = log.since(mark);
    ASSERT_TRUE(read_n(a, 50));
    std::vector<uint16_t> parent = log.since(mark + child.size());
    ASSERT_EQ(child.size(), 50u);
    ASSERT_EQ(parent.size(), 50u);
    EXPECT_FALSE(share_a_pair(child, parent));
    EXPECT_FALSE(share_a_pair(child, first));
    Sorel_Close(a);
    Sorel_Close(b);
}

}  // namespace
}  // namespace tarvix::test
