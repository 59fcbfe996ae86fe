// The gateway's readings on disk (SQLite, WAL): every reading taken is kept until each
// outlet (the JSON backlog, a Sparkplug face) has had it, and delivered readings stay a
// while as history. Appends are queued and written by one thread in batched transactions.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "core/reading.h"

struct sqlite3;

namespace tarvix::gateway {

// The path a configuration means: `configured` relative to the configuration file's
// folder, or "" for $STATE_DIRECTORY/<instance>.db, else ~/.local/state/tarvix-gateway/<instance>.db.
std::string resolve_store_path(const std::string& configured, const std::string& config_file,
                               const std::string& instance);

// mkdir -p with 0700 for what it creates; the state folder is the gateway's alone.
bool make_folders(const std::string& folder);

class Store {
public:
    using Id = int64_t;
    struct Item {
        Id id;
        Reading reading;
    };

    // Opens (or creates, folders 0700, the file 0600) the store at config.path; a store that
    // is not a database or is corrupt is renamed aside with a timestamp and a fresh one started.
    // Symbolic links in the path are followed once, here: the lock, the file and its mode are
    // those of the file the path resolves to, so two paths to one file make one writer.
    // Null (with `error` set) when no store can be opened at all.
    static std::unique_ptr<Store> open(const StoreConfig& config, std::string& error);
    // Opens an existing store only to read its figures (stats()), beside a running gateway.
    static std::unique_ptr<Store> open_read_only(const StoreConfig& config, std::string& error);
    ~Store();  // writes what is queued and closes
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // A consumer that must see every reading at least once. Registered before the first
    // append; a reading is pending for every outlet registered when it was appended.
    int outlet(const std::string& name);
    // Queues the reading for the writer thread; its id at once.
    Id append(const Reading& reading);
    // The id of the latest reading appended (or found on opening); 0 when there is none.
    Id last_id();
    // Oldest first (time order within each module), at most `limit`; empty when none.
    std::vector<Item> pending(int outlet, size_t limit);
    // The same, only readings with an id above `after`.
    std::vector<Item> pending_after(int outlet, Id after, size_t limit);
    // These readings reached the outlet's consumer: no longer pending for it. A reading still
    // queued goes to disk with its outlet already cleared (one write, not an insert and an
    // update); readings already on disk are cleared with the next batch.
    void delivered(int outlet, const std::vector<Id>& ids);
    // Readings of `module` taken at or after `since` and at or before `until`, oldest first,
    // at most `limit`, delivered or not; delivered readings stay for `history` within the bounds.
    std::vector<Reading> history(
        const std::string& module, std::chrono::system_clock::time_point since, size_t limit,
        std::chrono::system_clock::time_point until = std::chrono::system_clock::time_point::max());

    struct Stats {
        int64_t pending;
        int64_t bytes;
        double oldest_pending_age_s;
        int64_t dropped;
        double replay_rate;
    };
    Stats stats();
    // Readings given up at a bound, a stalled or full disk over the store's life, as stats() counts them.
    int64_t dropped() const { return dropped_.load(); }
    // The backlog's present pace, readings a second, for stats().
    void set_replay_rate(double rate);
    // Rows SQLite has inserted, updated or deleted through this store since its file was
    // opened (sqlite3_total_changes64), what is queued written first: the store's disk work.
    int64_t rows_written();
    // The file the configured path resolves to.
    const std::string& path() const { return config_.path; }

private:
    explicit Store(const StoreConfig& config);
    struct Op {
        enum Kind { Insert, Deliver } kind;
        Id id;
        Reading reading;  // Insert
        int64_t mask;     // Insert: outlets it is pending for; Deliver: the outlet's bit
    };
    struct Layout {
        std::string model;
        std::vector<ChannelReading> channels;  // names, units, ranges; values unused
    };

    // Opens config_.path into db_, moving a broken file aside once; false when impossible.
    bool open_db(std::string& error);
    void close_db();
    bool prepare_schema();
    void move_aside(const std::string& why);
    // Runs `sql`; false (and a log line) on failure; a corrupt file is moved aside.
    bool exec(const char* sql);
    // A failed step: a corrupt file is moved aside, anything else starts (or goes on with)
    // an episode of failing writes, logged once.
    void check_fault(int rc, const char* what);
    void writer();
    // Writes queued ops in one transaction. Caller holds db_mutex_.
    void flush_locked();
    void write_batch(std::deque<Op>& batch);
    // The ops of one open transaction; SQLITE_OK or the code that stopped them.
    int write_ops(std::deque<Op>& batch);
    // Deliveries of readings inserted by the same batch clear their outlets in the insert;
    // the others, by outlet bit, for deliver_on_disk.
    std::map<int64_t, std::vector<Id>> fold_deliveries(std::deque<Op>& batch);
    int deliver_on_disk(std::map<int64_t, std::vector<Id>>& late);
    // Readings of a batch that did not commit: counted as dropped, per module for the log.
    void lost(const std::deque<Op>& batch);
    // Ids interned by a transaction that rolled back are not on disk: forgotten, else the next
    // module or layout would get the same id and readings would be filed under its name.
    void forget_uncommitted();
    // Writes `value` as the dropped count; an SQLite code.
    int save_dropped_locked(int64_t value);
    // A reading's id already on disk (a writer beside us): counted, logged, ids moved past it.
    void clashed(const Op& op);
    // Deletes history past its time and readings past the bounds. Caller holds db_mutex_.
    void trim_locked();
    int64_t bytes_locked();
    int64_t module_id(const std::string& name);
    int64_t layout_id(const Reading& reading);
    std::string encode(const Reading& reading, int64_t layout);
    bool decode(const void* data, int size, Reading& reading);
    std::vector<Item> select_pending(int outlet, Id after, size_t limit);

    StoreConfig config_;
    sqlite3* db_ = nullptr;
    std::mutex db_mutex_;  // db_, the interning caches and everything on disk
    std::map<std::string, int64_t> modules_;
    std::map<std::string, int64_t> layout_ids_;
    std::map<int64_t, Layout> layouts_;
    std::vector<std::string> uncommitted_modules_;  // interned in the open transaction
    std::vector<std::string> uncommitted_layouts_;
    std::chrono::steady_clock::time_point last_trim_{};
    std::chrono::steady_clock::time_point last_drop_{};  // episodes of dropping are logged once
    // An episode of failing writes: logged at its first failure and when a batch commits again.
    bool failing_ = false;
    int64_t failed_writes_ = 0;
    std::map<std::string, int64_t> lost_by_module_;
    bool clash_logged_ = false;
    int64_t saved_dropped_ = 0;  // the dropped count as on disk

    std::mutex queue_mutex_;
    std::condition_variable queue_wake_;
    std::deque<Op> queue_;
    Id next_id_ = 1;
    int64_t mask_ = 0;
    std::map<std::string, int> outlets_;
    bool stopping_ = false;
    std::atomic<int64_t> dropped_{0};
    std::atomic<double> replay_rate_{0};
    int lock_fd_ = -1;
    std::thread thread_;
};

}  // namespace tarvix::gateway
