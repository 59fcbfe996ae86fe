// The gateway's store on a real SQLite file: what goes in comes out the same, per outlet,
// oldest first, across a reopen; a broken file is moved aside; one process a store.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "store.h"

namespace tarvix::gateway {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarvix-store-test-XXXXXX";
        folder_ = mkdtemp(pattern);
        config_.path = folder_ + "/sub/store.db";
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::unique_ptr<Store> open() {
        std::string error;
        auto store = Store::open(config_, error);
        EXPECT_TRUE(store) << error;
        return store;
    }

    // An hour ago, in whole seconds: inside every bound, and old enough to have an age.
    static system_clock::time_point base() {
        static const auto start = time_point_cast<seconds>(system_clock::now()) - hours(1);
        return start;
    }

    static Reading reading(const std::string& module, int second) {
        Reading r{module, base() + seconds(second), "7373", {}};
        for (int c = 0; c < 8; ++c)
            r.channels.push_back({"ch" + std::to_string(c), 20.0 + c + second / 1000.0, "deg C", "type K", 0, true});
        r.channels[3].status = 0x21;  // no value: it reads back as NaN
        r.channels[5].enabled = false;
        return r;
    }

    static void expect_same(const Reading& a, const Reading& b) {
        EXPECT_EQ(a.module, b.module);
        EXPECT_EQ(a.time, b.time);
        EXPECT_EQ(a.model, b.model);
        ASSERT_EQ(a.channels.size(), b.channels.size());
        for (size_t i = 0; i < a.channels.size(); ++i) {
            const auto &x = a.channels[i], &y = b.channels[i];
            EXPECT_EQ(x.name, y.name);
            EXPECT_EQ(x.unit, y.unit);
            EXPECT_EQ(x.range, y.range);
            EXPECT_EQ(x.status, y.status);
            EXPECT_EQ(x.enabled, y.enabled);
            if (x.status == 0) EXPECT_EQ(x.value, y.value);
            else EXPECT_TRUE(std::isnan(x.value));  // a is what came back
        }
    }

    std::string folder_;
    StoreConfig config_;
};

TEST_F(StoreTest, ReadingsComeBackPerOutletOldestFirstUntilDelivered) {
    auto store = open();
    int json = store->outlet("json");
    int other = store->outlet("other");
    EXPECT_NE(json, other);
    EXPECT_EQ(store->outlet("json"), json);
    std::vector<Store::Id> ids;
    for (int s = 0; s < 10; ++s)
        for (const char* module : {"a", "b"}) ids.push_back(store->append(reading(module, s)));
    auto pending = store->pending(json, 100);
    ASSERT_EQ(pending.size(), 20u);
    for (size_t i = 0; i < pending.size(); ++i) {
        EXPECT_EQ(pending[i].id, ids[i]);
        expect_same(pending[i].reading, reading(i % 2 ? "b" : "a", static_cast<int>(i / 2)));
    }
    EXPECT_EQ(store->pending(json, 3).size(), 3u);
    EXPECT_EQ(store->pending_after(json, ids[17], 100).size(), 2u);

    store->delivered(json, std::vector<Store::Id>(ids.begin(), ids.begin() + 15));
    EXPECT_EQ(store->pending(json, 100).size(), 5u);
    EXPECT_EQ(store->pending(other, 100).size(), 20u);  // still owed to the other consumer
    EXPECT_EQ(store->stats().pending, 20);
    store->delivered(other, ids);
    store->delivered(json, ids);
    EXPECT_TRUE(store->pending(json, 100).empty());
    EXPECT_EQ(store->stats().pending, 0);

    // Delivered readings stay as history.
    auto history = store->history("b", base() + seconds(4), 100);
    ASSERT_EQ(history.size(), 6u);
    expect_same(history.front(), reading("b", 4));
    EXPECT_TRUE(store->history("nobody", {}, 100).empty());
    EXPECT_EQ(fs::status(folder_ + "/sub").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(StoreTest, PendingReadingsOutliveTheProcessAndIdsGoOn) {
    Store::Id last;
    {
        auto store = open();
        int json = store->outlet("json");
        for (int s = 0; s < 5; ++s) last = store->append(reading("a", s));
        store->delivered(json, {1});
    }
    auto store = open();
    int json = store->outlet("json");
    auto pending = store->pending(json, 100);
    ASSERT_EQ(pending.size(), 4u);
    expect_same(pending.front().reading, reading("a", 1));
    EXPECT_GT(store->append(reading("a", 9)), last);
    Store::Stats stats = store->stats();
    EXPECT_EQ(stats.pending, 5);
    EXPECT_GT(stats.bytes, 0);
    EXPECT_GT(stats.oldest_pending_age_s, 0);
}

TEST_F(StoreTest, ABrokenFileIsMovedAsideAndAHeldOneRefused) {
    fs::create_directories(folder_ + "/sub");
    std::ofstream(config_.path) << std::string(8192, 'x');
    auto store = open();
    ASSERT_TRUE(store);
    int moved = 0;
    for (const auto& entry : fs::directory_iterator(folder_ + "/sub"))
        moved += entry.path().filename().string().rfind("store.db.broken-", 0) == 0;
    EXPECT_EQ(moved, 1);
    int json = store->outlet("json");
    store->append(reading("a", 1));
    EXPECT_EQ(store->pending(json, 10).size(), 1u);

    std::string error;
    EXPECT_FALSE(Store::open(config_, error));
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
}

TEST_F(StoreTest, TheSizeBoundDropsTheOldestAndCountsThem) {
    config_.max_bytes = 65536;
    auto store = open();
    int json = store->outlet("json");
    for (int s = 0; s < 4000; ++s) store->append(reading("a", s));
    auto deadline = steady_clock::now() + seconds(30);
    while (store->stats().dropped == 0 && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(100));
    Store::Stats stats = store->stats();
    EXPECT_GT(stats.dropped, 0);
    auto pending = store->pending(json, 10000);
    ASSERT_FALSE(pending.empty());
    EXPECT_EQ(static_cast<int64_t>(pending.size()) + stats.dropped, 4000);
    expect_same(pending.back().reading, reading("a", 3999));  // the newest kept
}

TEST(StorePath, ComesFromTheConfigurationOrTheStateFolder) {
    EXPECT_EQ(resolve_store_path("/var/x.db", "/etc/t/g.toml", "gw1"), "/var/x.db");
    EXPECT_EQ(resolve_store_path("x.db", "/etc/t/g.toml", "gw1"), "/etc/t/x.db");
    EXPECT_EQ(resolve_store_path("x.db", "g.toml", "gw1"), "x.db");
    setenv("STATE_DIRECTORY", "/var/lib/tarvix-gateway:/other", 1);
    EXPECT_EQ(resolve_store_path("", "/etc/t/g.toml", "gw2"), "/var/lib/tarvix-gateway/gw2.db");
    unsetenv("STATE_DIRECTORY");
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(resolve_store_path("", "/etc/t/g.toml", "gw2"), "/home/u/.local/state/tarvix-gateway/gw2.db");
}

}  // namespace
}  // namespace tarvix::gateway
