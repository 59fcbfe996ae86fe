// Readings held for an absent Sparkplug host, on a real SQLite store and in memory: held
// ones come out oldest first until sent, across a reopen of the store; what went out live
// never comes again; a rewind starts over from the oldest still pending.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "faces/sparkplug/sparkplug_held.h"

namespace tarvix::gateway {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

Reading reading(int second) {
    return {"tc", system_clock::now() - hours(1) + seconds(second), "7373", {{"ch0", second * 1.0, "deg C", "K"}}};
}

std::vector<Store::Id> ids(const std::vector<HeldReadings::Item>& items) {
    std::vector<Store::Id> out;
    for (const auto& item : items) out.push_back(item.id);
    return out;
}

std::vector<double> values(const std::vector<HeldReadings::Item>& items) {
    std::vector<double> out;
    for (const auto& item : items) out.push_back(item.reading.channels.at(0).value);
    return out;
}

class StoreHeldTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarvix-held-test-XXXXXX";
        folder_ = mkdtemp(pattern);
        config_.path = folder_ + "/store.db";
        open();
    }
    void TearDown() override {
        held_.reset();
        store_.reset();
        fs::remove_all(folder_);
    }
    void open() {
        held_.reset();
        store_.reset();
        std::string error;
        store_ = Store::open(config_, error);
        ASSERT_TRUE(store_) << error;
        held_ = std::make_unique<StoreHeld>(*store_, store_->outlet("sparkplug"));
    }
    // What the face does with a reading: holds it while the host is away, else sends it
    // live unless it is behind held ones. Returns whether it went out live.
    bool take(int second, bool host_online) {
        Reading r = reading(second);
        Store::Id id = store_->append(r);
        if (!host_online) {
            held_->keep(r, id);
            return false;
        }
        if (held_->behind(id)) return false;
        held_->published(id);
        return true;
    }

    std::string folder_;
    StoreConfig config_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<StoreHeld> held_;
};

TEST_F(StoreHeldTest, HeldReadingsComeOutOldestFirstInBatchesAndLiveOnesNever) {
    for (int s = 0; s < 3; ++s) EXPECT_TRUE(take(s, true));
    for (int s = 3; s < 8; ++s) take(s, false);
    held_->rewind();
    EXPECT_TRUE(take(8, true));  // after the return: live, not history
    auto first = held_->next(2);
    EXPECT_EQ(values(first), (std::vector<double>{3, 4}));
    // Only the first went out: the second comes again.
    held_->sent({first.at(0).id});
    auto second = held_->next(10);
    EXPECT_EQ(values(second), (std::vector<double>{4, 5, 6, 7}));
    held_->sent(ids(second));
    EXPECT_TRUE(held_->next(10).empty());
    EXPECT_TRUE(store_->pending(store_->outlet("sparkplug"), 100).empty());
}

TEST_F(StoreHeldTest, WhatWasPendingBeforeAReopenGoesOutAsHistoryAndNewReadingsLive) {
    take(0, true);
    for (int s = 1; s < 5; ++s) take(s, false);
    held_->rewind();
    auto partly = held_->next(1);
    held_->sent(ids(partly));  // 1 went out before the gateway stopped
    open();
    // An earlier run's pending readings are behind anything this run takes.
    EXPECT_TRUE(take(5, true));
    auto rest = held_->next(10);
    EXPECT_EQ(values(rest), (std::vector<double>{2, 3, 4}));
    held_->sent(ids(rest));
    EXPECT_TRUE(held_->next(10).empty());
}

TEST_F(StoreHeldTest, AReadingTakenBeforeTheReturnButHandledAfterGoesWithTheHistory) {
    take(0, false);
    Reading late = reading(1);
    Store::Id late_id = store_->append(late);  // appended while away, reaches the face after the return
    take(2, false);
    held_->rewind();
    EXPECT_TRUE(held_->behind(late_id));
    auto items = held_->next(10);
    EXPECT_EQ(values(items), (std::vector<double>{0, 1, 2}));
}

TEST_F(StoreHeldTest, ARewindStartsOverFromTheOldestStillPending) {
    for (int s = 0; s < 4; ++s) take(s, false);
    held_->rewind();
    auto first = held_->next(2);
    held_->sent(ids(first));
    take(4, false);  // the host left again, and comes back
    held_->rewind();
    EXPECT_EQ(values(held_->next(10)), (std::vector<double>{2, 3, 4}));
}

TEST(MemoryHeldTest, FullQueueGivesUpTheOldestAndSentOnesLeave) {
    MemoryHeld held(3);
    for (int s = 0; s < 5; ++s) held.keep(reading(s), 0);
    EXPECT_EQ(held.dropped(), 2u);
    auto first = held.next(2);
    EXPECT_EQ(values(first), (std::vector<double>{2, 3}));
    held.keep(reading(5), 0);  // room made meanwhile: the oldest goes, sent or not
    held.sent(ids(first));
    EXPECT_EQ(values(held.next(10)), (std::vector<double>{4, 5}));
}

}  // namespace
}  // namespace tarvix::gateway
