// The gateway's store on a real SQLite file: what goes in comes out the same, per outlet,
// oldest first, across a reopen; a broken file is moved aside; one process a store, whatever
// path leads to it; writes that fail lose nothing but what is counted.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "store/store.h"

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

    // At least six channels: the fourth has no value, the sixth is disabled.
    static Reading reading(const std::string& module, int second, const std::string& model = "7373", int channels = 8) {
        Reading r{module, base() + seconds(second), model, {}};
        for (int c = 0; c < channels; ++c)
            r.channels.push_back({"ch" + std::to_string(c), 20.0 + c + second / 1000.0, "deg C", "type K", 0, true});
        r.channels[3].status = 0x21;  // no value: it reads back as NaN
        r.channels[3].quality = Quality::Bad;
        r.channels[5].enabled = false;  // nor a switched-off channel
        r.channels[5].quality = Quality::Disabled;
        // Alarms as they were when taken: the limits of that time are not kept.
        r.channels[0].alarm = Alarm::High;
        r.channels[1].alarm = Alarm::Low;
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
            EXPECT_EQ(x.quality, y.quality);
            EXPECT_EQ(x.alarm, y.alarm) << x.name;
            if (y.quality == Quality::Good) EXPECT_EQ(x.value, y.value);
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
    // A window closed at both ends (both included), as the CSV export asks for it.
    auto window = store->history("b", base() + seconds(4), 100, base() + seconds(6));
    ASSERT_EQ(window.size(), 3u);
    expect_same(window.front(), reading("b", 4));
    expect_same(window.back(), reading("b", 6));
    EXPECT_TRUE(store->history("b", base() + seconds(7), 100, base() + seconds(6)).empty());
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

// The steady state: the broker acknowledges a reading within milliseconds, before its batch
// is written, and the reading goes to disk once, already delivered. Acknowledgements that
// come later are applied to the rows on disk, a row written again only when it changes.
TEST_F(StoreTest, EachReadingIsWrittenOnceWhenAcknowledgedBeforeItsBatch) {
    struct Case {
        const char* name;
        bool json_early;   // acknowledged by the JSON outlet before the batch is written
        bool other_early;  // the same for the second outlet
    };
    const Case cases[] = {
        {.name = "both outlets before the batch", .json_early = true, .other_early = true},
        {.name = "one outlet before, one after", .json_early = true, .other_early = false},
        {.name = "both after", .json_early = false, .other_early = false},
    };
    constexpr int kReadings = 50;
    config_.history = 86400;  // nothing trimmed while the rows are counted
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_ + "/sub");
        auto store = open();
        int json = store->outlet("json");
        int other = store->outlet("sparkplug");
        // The module and its layout are written with its first reading, once.
        Store::Id first = store->append(reading("a", 0));
        store->delivered(json, {first});
        store->delivered(other, {first});
        int64_t before = store->rows_written();

        std::vector<Store::Id> ids;
        for (int s = 1; s <= kReadings; ++s) {
            ids.push_back(store->append(reading("a", s)));
            if (c.json_early) store->delivered(json, {ids.back()});
            if (c.other_early) store->delivered(other, {ids.back()});
        }
        EXPECT_EQ(store->rows_written() - before, kReadings);
        int owed = (c.json_early ? 0 : 1) + (c.other_early ? 0 : 1);
        EXPECT_EQ(store->pending(json, 1000).size(), c.json_early ? 0u : size_t{kReadings});
        EXPECT_EQ(store->pending(other, 1000).size(), c.other_early ? 0u : size_t{kReadings});
        EXPECT_EQ(store->stats().pending, owed == 0 ? 0 : kReadings);

        // Late, out of order, with gaps and twice over: each row changes once per outlet.
        before = store->rows_written();
        std::vector<Store::Id> late(ids.rbegin(), ids.rend());
        late.erase(late.begin() + 10);
        late.push_back(ids[3]);
        if (!c.json_early) store->delivered(json, late);
        if (!c.other_early) store->delivered(other, late);
        int64_t late_rows = static_cast<int64_t>(owed) * (kReadings - 1);
        EXPECT_EQ(store->rows_written() - before, late_rows);
        Store::Id missed = ids[kReadings - 1 - 10];
        for (int outlet : {json, other}) {
            bool early = outlet == json ? c.json_early : c.other_early;
            auto pending = store->pending(outlet, 1000);
            ASSERT_EQ(pending.size(), early ? 0u : 1u);
            if (!early) {
                EXPECT_EQ(pending[0].id, missed);
            }
        }
        // Every reading is on disk as it was taken, delivered or not.
        auto history = store->history("a", base() + seconds(1), 1000);
        ASSERT_EQ(history.size(), size_t{kReadings});
        expect_same(history.back(), reading("a", kReadings));
    }
}

// Acknowledged or not, what a batch committed is what the next process finds: readings
// acknowledged before their batch do not come back, the others do, and the ones acknowledged
// after it was committed are cleared on disk too.
TEST_F(StoreTest, ReadingsInsertedAsDeliveredStayDeliveredAcrossAReopen) {
    config_.history = 86400;
    std::vector<Store::Id> ids;
    {
        auto store = open();
        int json = store->outlet("json");
        for (int s = 0; s < 12; ++s) ids.push_back(store->append(reading("a", s)));
        store->delivered(json, {ids[0], ids[1], ids[2], ids[3]});  // before the batch
        ASSERT_EQ(store->pending(json, 100).size(), 8u);           // the batch is written here
        store->delivered(json, {ids[4], ids[5], ids[7]});          // after it, on disk
    }
    auto store = open();
    int json = store->outlet("json");
    auto pending = store->pending(json, 100);
    std::vector<Store::Id> left;
    for (const auto& item : pending) left.push_back(item.id);
    EXPECT_EQ(left, (std::vector<Store::Id>{ids[6], ids[8], ids[9], ids[10], ids[11]}));
    EXPECT_EQ(store->history("a", {}, 100).size(), 12u);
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
    config_.max_bytes = StoreConfig::min_bytes;
    constexpr int kReadings = 40000;  // some 4 MiB
    auto store = open();
    int json = store->outlet("json");
    for (int s = 0; s < kReadings; ++s) store->append(reading("a", s));
    auto deadline = steady_clock::now() + seconds(30);
    while (store->stats().dropped == 0 && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(100));
    // The figures of one moment: a trim may run between two looks.
    Store::Stats stats{};
    std::vector<Store::Item> pending;
    do {
        stats = store->stats();
        pending = store->pending(json, kReadings);
    } while (store->stats().dropped != stats.dropped);
    EXPECT_GT(stats.dropped, 0);
    ASSERT_FALSE(pending.empty());
    EXPECT_EQ(static_cast<int64_t>(pending.size()) + stats.dropped, kReadings);
    expect_same(pending.back().reading, reading("a", kReadings - 1));  // the newest kept
}

// Every write past a file's present end fails (EFBIG), as on a full disk, while this lives.
class FilesCannotGrow {
public:
    explicit FilesCannotGrow(const std::vector<std::string>& files) {
        rlim_t most = 0;
        for (const std::string& file : files)
            if (fs::exists(file)) most = std::max<rlim_t>(most, fs::file_size(file));
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, SIG_IGN);  // the failing write returns EFBIG instead of ending the test
        rlimit tight = saved_;
        tight.rlim_cur = most;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    }
    ~FilesCannotGrow() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

TEST_F(StoreTest, AModuleFirstSeenWhileWritesFailGetsItsOwnIdAndItsReadingsAreCounted) {
    // "new" and "other" each bring a layout of their own, so a mixed-up id would show as a
    // wrong name or a wrong model.
    auto expect_readings = [](Store& store, int outlet) {
        auto pending = store.pending(outlet, 100);
        ASSERT_EQ(pending.size(), 3u);
        expect_same(pending[0].reading, reading("a", 0));
        expect_same(pending[1].reading, reading("other", 10, "7341", 7));
        expect_same(pending[2].reading, reading("new", 11, "7362", 6));
        EXPECT_TRUE(store.history("new", {}, 100).size() == 1u);
    };
    {
        auto store = open();
        int json = store->outlet("json");
        store->append(reading("a", 0));
        ASSERT_EQ(store->pending(json, 10).size(), 1u);
        ::testing::internal::CaptureStderr();
        {
            FilesCannotGrow full({store->path(), store->path() + "-wal"});
            for (int s = 1; s <= 3; ++s) {
                store->append(reading("new", s, "7362", 6));
                store->pending(json, 10);  // each a batch of its own, each failing
            }
            EXPECT_EQ(store->stats().dropped, 3);
        }
        // Room again: a module not seen before comes first, then the one whose batches failed.
        store->append(reading("other", 10, "7341", 7));
        store->pending(json, 10);
        store->append(reading("new", 11, "7362", 6));
        expect_readings(*store, json);
        EXPECT_EQ(store->stats().dropped, 3);
        std::string log = ::testing::internal::GetCapturedStderr();
        size_t first = log.find("dropped and counted");
        ASSERT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.find("dropped and counted", first + 1), std::string::npos) << "logged once: " << log;
        EXPECT_NE(log.find("writing works again"), std::string::npos) << log;
        EXPECT_NE(log.find("new 3"), std::string::npos) << "the module that lost them: " << log;
    }
    auto store = open();
    expect_readings(*store, store->outlet("json"));
    EXPECT_EQ(store->stats().dropped, 3);  // the count outlives the process
}

TEST_F(StoreTest, AnotherWritersReadingIsNeverReplaced) {
    auto store = open();
    int json = store->outlet("json");
    Store::Id first = store->append(reading("a", 0));
    ASSERT_EQ(store->pending(json, 10).size(), 1u);
    // Something beside the store takes the next id (what a second gateway on the file did).
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store->path().c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    std::string sql =
        "INSERT INTO readings (id, module, time, pending, body) SELECT id + 1, module, time + 5000, "
        "pending, body FROM readings WHERE id = " +
        std::to_string(first);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(store->append(reading("b", 1)), first + 1);  // clashes: dropped and counted
    store->pending(json, 10);
    Store::Id after = store->append(reading("b", 2));
    auto pending = store->pending(json, 10);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("already on disk"), std::string::npos) << log;
    ASSERT_EQ(pending.size(), 3u);
    Reading theirs = reading("a", 0);
    theirs.time += seconds(5);
    expect_same(pending[1].reading, theirs);  // the other writer's, as it wrote it
    EXPECT_GT(after, first + 1);
    expect_same(pending[2].reading, reading("b", 2));
    EXPECT_EQ(store->stats().dropped, 1);
}

TEST_F(StoreTest, APathThroughALinkLocksTheFileItLeadsTo) {
    auto store = open();
    int json = store->outlet("json");
    store->append(reading("a", 0));
    ASSERT_EQ(store->pending(json, 10).size(), 1u);
    fs::permissions(config_.path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    auto mode = fs::status(config_.path).permissions();

    struct Case {
        const char* what;
        std::string link;  // made to point at `target`
        std::string target;
        std::string path;  // the second store's configured path
    } cases[] = {
        {.what = "the file linked",
         .link = folder_ + "/file-link.db",
         .target = config_.path,
         .path = folder_ + "/file-link.db"},
        {.what = "its folder linked",
         .link = folder_ + "/folder-link",
         .target = folder_ + "/sub",
         .path = folder_ + "/folder-link/store.db"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_symlink(c.target, c.link);
        StoreConfig second = config_;
        second.path = c.path;
        std::string error;
        EXPECT_FALSE(Store::open(second, error));
        EXPECT_NE(error.find("in use"), std::string::npos) << error;
        EXPECT_NE(error.find(c.path), std::string::npos) << "names the path as configured: " << error;
        EXPECT_EQ(fs::status(config_.path).permissions(), mode) << "the first store's mode untouched";
    }
    EXPECT_EQ(store->pending(json, 10).size(), 1u);
    store.reset();

    // Alone, the link's user reaches the same readings.
    StoreConfig second = config_;
    second.path = cases[0].path;
    std::string error;
    auto linked = Store::open(second, error);
    ASSERT_TRUE(linked) << error;
    EXPECT_EQ(linked->path(), fs::canonical(config_.path).string());
    EXPECT_EQ(linked->pending(linked->outlet("json"), 10).size(), 1u);
    EXPECT_TRUE(fs::is_symlink(cases[0].link));
}

TEST_F(StoreTest, ALinkToNoFileIsRefused) {
    fs::create_directories(folder_ + "/sub");
    fs::create_symlink(folder_ + "/nowhere.db", config_.path);
    std::string error;
    EXPECT_FALSE(Store::open(config_, error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(folder_ + "/nowhere.db"));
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
