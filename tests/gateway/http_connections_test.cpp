// The HTTP listener's connection bounds on their own, over socket pairs: who makes room for a
// newcomer, and when a newcomer is refused.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "page/http_connections.h"

namespace tarvix::gateway {
namespace {

// One end a connection's socket, the other its client's; the client sees its end close.
struct Pair {
    int server = -1, client = -1;
    Pair() {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        server = ends[0];
        client = ends[1];
    }
    ~Pair() {
        close(server);
        close(client);
    }
    // An open, silent socket makes recv return -1 at once because of MSG_DONTWAIT, so the answer
    // is false without blocking. It returns 0 once the server's end was shut down and nothing is
    // left to read.
    bool closed() const {
        char byte;
        return recv(client, &byte, 1, MSG_DONTWAIT) == 0;
    }
};

// Each row opens its connections oldest first, marks some of them, then admits one more. Together
// the rows fix an order of choice: one that sent nothing, then one with a request under way, then
// one that passed the gate. Age decides within a group, and one being answered is left alone.
TEST(HttpConnections, TheOldestWaitingOneMakesRoomNeverPassedFirst) {
    struct Case {
        const char* what;
        std::vector<std::string> addresses;                                   // of the open ones, oldest first
        // Positions in `addresses`; the empty defaults let a row name just the marks it needs.
        std::vector<int> passed = {}, begun = {}, sent = {}, answering = {};  // indexes
        std::string newcomer;
        int closed;  // index, -1 for none (refused when `refused`)
        bool refused = false;
        // An hour outlasts the whole test, so in the rows that set it all connections are still
        // new when the newcomer arrives.
        std::chrono::milliseconds fresh{0};
    };
    // clang-format off
    const Case cases[] = {
        {.what = "under the bounds", .addresses = {"a", "a"}, .newcomer = "a", .closed = -1},
        {.what = "per address: the oldest", .addresses = {"a", "b", "a", "a"}, .newcomer = "a", .closed = 0},
        {.what = "per address: not another address's", .addresses = {"b", "a", "a", "a"}, .newcomer = "a", .closed = 1},
        {.what = "never passed before passed", .addresses = {"a", "a", "a"}, .passed = {0}, .newcomer = "a", .closed = 1},
        {.what = "sent nothing before a request under way", .addresses = {"a", "a", "a"}, .begun = {0}, .newcomer = "a",
         .closed = 1},
        {.what = "just connected and silent: before a request under way", .addresses = {"a", "a", "a"},
         .begun = {0}, .newcomer = "a", .closed = 1, .fresh = std::chrono::hours(1)},
        {.what = "just connected and silent: before a head in the kernel", .addresses = {"a", "a", "a"},
         .sent = {0}, .newcomer = "a", .closed = 1, .fresh = std::chrono::hours(1)},
        {.what = "all just connected and silent: the oldest", .addresses = {"a", "a", "a"},
         .newcomer = "a", .closed = 0, .fresh = std::chrono::hours(1)},
        {.what = "sent nothing before a head still in the kernel", .addresses = {"a", "a", "a"}, .sent = {0, 1},
         .newcomer = "a", .closed = 2},
        {.what = "under way: the oldest", .addresses = {"a", "a", "a"}, .begun = {1}, .sent = {0, 2}, .newcomer = "a",
         .closed = 0},
        {.what = "under way before passed", .addresses = {"a", "a", "a"}, .passed = {0}, .sent = {1, 2},
         .newcomer = "a", .closed = 1},
        {.what = "passed when nothing else waits", .addresses = {"a", "a", "a"}, .passed = {0, 1}, .answering = {2},
         .newcomer = "a", .closed = 0},
        {.what = "never one being answered", .addresses = {"a", "a", "a"}, .answering = {0, 1}, .newcomer = "a",
         .closed = 2},
        {.what = "every one answered: refused", .addresses = {"a", "a", "a"}, .answering = {0, 1, 2}, .newcomer = "a",
         .closed = -1, .refused = true},
        {.what = "in total", .addresses = {"a", "b", "c", "d", "e"}, .newcomer = "f", .closed = 0},
        {.what = "in total, answering ones kept", .addresses = {"a", "b", "c", "d", "e"}, .answering = {0, 1},
         .newcomer = "f", .closed = 2},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Five in total, three per address. Addresses a, b, a, a are below five, but a newcomer
        // from a would be its fourth, so index 0 goes. Five different addresses and a newcomer
        // from f reach the total instead.
        HttpConnections connections(5, 3, c.fresh);
        // One pair more than the open connections, the last for the newcomer. The vector must not
        // grow: Pair has a destructor but the default copy, so a reallocation would close
        // descriptors that the copies still hold.
        std::vector<Pair> pairs(c.addresses.size() + 1);
        std::vector<HttpConnections::Handle> open;
        std::string refusal;
        for (size_t i = 0; i < c.addresses.size(); ++i) {
            open.push_back(connections.admit(pairs[i].server, c.addresses[i], refusal));
            // The handles are used by index below, so a refusal here has to end the test.
            ASSERT_TRUE(open.back());
        }
        for (int i : c.passed) connections.passed_gate(open[i]);
        for (int i : c.begun) connections.begun(open[i]);
        // The connections object is not told of this byte. Nothing reads the server's end, so it
        // stays in the kernel and has to be noticed there when the newcomer is admitted.
        for (int i : c.sent) ASSERT_EQ(send(pairs[i].client, "G", 1, 0), 1);
        for (int i : c.answering) connections.answering(open[i]);
        auto newcomer = connections.admit(pairs.back().server, c.newcomer, refusal);
        EXPECT_EQ(!newcomer, c.refused);
        if (c.refused) {
            EXPECT_EQ(refusal, "busy: 3 connections from one address are open (the limit), each being answered");
        }
        // Looks at all the earlier connections, so closing a second one fails too. With `closed`
        // at -1 no index matches and all must still be open.
        for (size_t i = 0; i < c.addresses.size(); ++i)
            EXPECT_EQ(pairs[i].closed(), static_cast<int>(i) == c.closed) << i;
    }
}

TEST(HttpConnections, ALeftOrClosedOneCountsNoLonger) {
    HttpConnections connections(2, 2, std::chrono::milliseconds(0));
    Pair a, b, c, d;
    std::string refusal;
    auto first = connections.admit(a.server, "x", refusal);
    auto second = connections.admit(b.server, "x", refusal);
    connections.answering(first);
    connections.answering(second);
    // The newcomer comes from another address, so it is the total of two that refuses it, and
    // neither of the two can make room while being answered.
    EXPECT_FALSE(connections.admit(c.server, "y", refusal));
    EXPECT_EQ(refusal, "busy: 2 connections are open (the limit), each being answered");
    // Leaving takes the connection off the count but does not shut its socket. One of two places
    // is then free, and the next admit needs no victim.
    connections.leave(first);
    EXPECT_TRUE(connections.admit(c.server, "y", refusal));
    EXPECT_FALSE(a.closed());  // its own thread closes it
}

TEST(HttpConnections, StoppingClosesTheWaitingOnesAndRefusesNewcomers) {
    // Bounds of four with two open leave room, so the refusal at the end can come from stopping
    // alone.
    HttpConnections connections(4, 4, std::chrono::milliseconds(0));
    Pair a, b, c;
    std::string refusal;
    auto waiting = connections.admit(a.server, "x", refusal);
    auto answering = connections.admit(b.server, "x", refusal);
    connections.answering(answering);
    connections.stop();
    EXPECT_TRUE(connections.stopping());
    EXPECT_TRUE(a.closed());
    EXPECT_FALSE(b.closed());
    EXPECT_FALSE(connections.admit(c.server, "x", refusal));
}

}  // namespace
}  // namespace tarvix::gateway
