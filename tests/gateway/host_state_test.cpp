// The edge node's reading of its primary host's STATE messages, message by message: what
// is taken, what is stale, what is too far from the gateway's clock; and the one-line
// summary of a device command's refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faces/sparkplug/sparkplug_host.h"
#include "faces/sparkplug/sparkplug_refusals.h"

namespace tarvix::gateway::sparkplug {
namespace {

using Verdict = HostState::Verdict;

constexpr uint64_t kNow = 1'800'000'000'000;  // the gateway's clock in every case
// One hour in milliseconds, the unit of the timestamps.
constexpr uint64_t kHour = 3'600'000;

// live is false for a copy the broker had retained and true for a message delivered as it was
// published; the same timestamp can be judged differently for the two.
struct Message {
    bool online;
    uint64_t timestamp;
    bool live;
    Verdict verdict;  // expected
    bool online_after;
};

// The messages of a case go to one HostState in order, so each verdict depends on the ones before
// it.
struct Case {
    const char* what;
    std::vector<Message> messages;
};

// The cases put the window's edge between 23 and 25 hours: 23 ahead is taken, 25 ahead or behind
// is not. At equal timestamps an offline ends the online it belongs to, but an online after that
// offline is stale. An older online counts only when live: after the offline at kNow, one from
// kNow - kHour is taken, because the host's clock may have stepped back, while a retained one
// would be stale.
const Case kCases[] = {
    {"the host's retained online at the start", {{true, kNow, false, Verdict::Taken, true}}},
    {"a far-future offline is ignored, before and after the online",
     {{false, UINT64_MAX, true, Verdict::OutOfWindow, false},
      {true, kNow, false, Verdict::Taken, true},
      {false, UINT64_MAX, true, Verdict::OutOfWindow, true},
      {false, kNow + 25 * kHour, true, Verdict::OutOfWindow, true}}},
    {"timestamps from long ago are ignored",
     {{true, 0, false, Verdict::OutOfWindow, false}, {true, kNow - 25 * kHour, true, Verdict::OutOfWindow, false}}},
    {"within the window either way",
     {{true, kNow + 23 * kHour, true, Verdict::Taken, true}, {false, kNow + 23 * kHour, true, Verdict::Taken, false}}},
    {"the session's death, then a newer session",
     {{true, kNow, false, Verdict::Taken, true},
      {false, kNow, true, Verdict::Taken, false},
      {true, kNow + 1000, true, Verdict::Taken, true}}},
    {"a late death of an earlier session is ignored",
     {{true, kNow, true, Verdict::Taken, true}, {false, kNow - 1000, true, Verdict::Stale, true}}},
    {"a stale retained online after an offline",
     {{true, kNow - 2000, true, Verdict::Taken, true},
      {false, kNow - 1000, true, Verdict::Taken, false},
      {true, kNow - 2000, false, Verdict::Stale, false},
      {true, kNow - 1000, false, Verdict::Stale, false},
      {true, kNow, false, Verdict::Taken, true}}},
    {"the online of the session whose death was seen, live",
     {{false, kNow, true, Verdict::Taken, false}, {true, kNow, true, Verdict::Stale, false}}},
    {"the host's clock stepped back: its live online counts, and later its retained copy",
     {{true, kNow, true, Verdict::Taken, true},
      {false, kNow, true, Verdict::Taken, false},
      {true, kNow - kHour, true, Verdict::Taken, true},
      {false, kNow, true, Verdict::Taken, false},  // a late copy of the earlier death
      {true, kNow - kHour + 5, true, Verdict::Taken, true},
      {true, kNow - kHour + 5, false, Verdict::Taken, true},
      {false, kNow - kHour + 5, true, Verdict::Taken, false}}},
    {"an older online while online counts only live",
     {{true, kNow, true, Verdict::Taken, true},
      {true, kNow - 1000, false, Verdict::Stale, true},
      {true, kNow - 1000, true, Verdict::Taken, true},
      {false, kNow - 1000, true, Verdict::Taken, false}}},
};

TEST(HostState, TakesOnlyWhatOrdersAfterWhatItGoesBy) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        HostState host;
        for (size_t i = 0; i < c.messages.size(); ++i) {
            const Message& m = c.messages[i];
            SCOPED_TRACE("message " + std::to_string(i));
            EXPECT_EQ(host.take(m.online, m.timestamp, m.live, kNow), m.verdict);
            // Checked after refused messages too: a Stale or OutOfWindow one must leave the state
            // as it was.
            EXPECT_EQ(host.online(), m.online_after);
        }
    }
}

TEST(HostState, ALostLinkIsOfflineUntilTheRetainedStateComesAgain) {
    HostState host;
    ASSERT_EQ(host.take(true, kNow, true, kNow), Verdict::Taken);
    host.link_lost();
    EXPECT_FALSE(host.online());
    // The same timestamp is taken again, although after an offline message at kNow it would be
    // stale. A lost link makes the host offline without counting as its death, or the retained
    // copy could not bring it back.
    EXPECT_EQ(host.take(true, kNow, false, kNow + 1000), Verdict::Taken);
    EXPECT_TRUE(host.online());
}

TEST(Refusals, NameTheFirstFewAndCountTheRest) {
    Refusals none;
    EXPECT_EQ(none.count(), 0u);
    EXPECT_EQ(none.summary(), "");
    Refusals few;
    few.add("ao9", "no such metric");
    few.add("ch0", "not an output");
    EXPECT_EQ(few.summary(), "ao9: no such metric; ch0: not an output");
    Refusals many;
    // The names run from x0 to x2046. The first four, x0 to x3, are spelled out and the rest
    // counted: 2047 - 4 = 2043. This keeps the summary short however many metrics a command gets
    // wrong.
    for (int i = 0; i < 2047; ++i) many.add("x" + std::to_string(i), "no such metric");
    EXPECT_EQ(many.count(), 2047u);
    std::string summary = many.summary();
    EXPECT_EQ(summary.find("x4:"), std::string::npos);
    EXPECT_NE(summary.find("x3: no such metric and 2043 more"), std::string::npos) << summary;
}

}  // namespace
}  // namespace tarvix::gateway::sparkplug
