/*
 * Queues a gateway's readings in memory and writes them to an SQLite file in batches from one
 * background thread. Appends and deliveries touch only the queue, under queue_mutex_; the writer
 * swaps the queue out and commits it as one transaction under db_mutex_, and the query methods
 * flush first so that they see what was just appended. Where both locks are held, db_mutex_ is
 * taken first. Each row carries a bit mask of the consumers that still have to deliver it, and
 * trimming removes delivered rows before pending ones when space runs short. A batch that cannot
 * be written is counted as dropped, and a corrupt file is moved aside for a fresh one.
 */
#include "store/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/log.h"

namespace tarvix::gateway {

namespace {

using Clock = std::chrono::steady_clock;

// A batch is written at least this often, or sooner when this many ops wait: a thousand
// modules a second make ten transactions a second, not a thousand.
constexpr auto kFlushEvery = std::chrono::milliseconds(100);
// Deliveries count towards this as well, but only append() wakes the writer early; a queue filled
// by deliveries alone waits for the next timeout, at most kFlushEvery away.
constexpr size_t kFlushAt = 4000;
// Past this many queued ops (a disk that stopped answering) new readings are dropped and
// counted rather than held in memory.
constexpr size_t kMaxQueued = 200000;
constexpr auto kTrimEvery = std::chrono::seconds(1);
// Rows looked at per trim pass; oldest first.
constexpr int kTrimWindow = 20000;
// Each consumer owns one bit of a signed 64-bit mask, numbers 0 to 61, so a mask stays positive
// both in SQLite and here. Bit 61 doubles as the shared one once the others are taken.
constexpr int kMaxOutlets = 62;

// In readings, pending holds the consumer bits still owed and body the bytes made by encode(). The
// module column holds a modules id by convention only: no foreign key checks it, so
// forget_uncommitted() has to keep the cached ids honest after a rollback.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS modules (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS layouts (id INTEGER PRIMARY KEY, text BLOB NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS outlets (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS readings (
  id INTEGER PRIMARY KEY,
  module INTEGER NOT NULL,
  time INTEGER NOT NULL,
  pending INTEGER NOT NULL,
  body BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS readings_module_time ON readings (module, time);
CREATE INDEX IF NOT EXISTS readings_pending ON readings (id) WHERE pending != 0;
)sql";

// A statement that finalizes itself.
class Statement {
public:
    // A failed prepare leaves s_ null. SQLite then answers binds and steps with an error code and
    // ignores the finalize, so callers that skip ok() see a failed step rather than a row.
    Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
    ~Statement() { sqlite3_finalize(s_); }
    bool ok() const { return rc_ == SQLITE_OK; }
    int rc() const { return rc_; }
    sqlite3_stmt* operator*() const { return s_; }

private:
    sqlite3_stmt* s_ = nullptr;
    int rc_;
};

// Seven bits a byte, lowest group first, with the top bit set on all but the last byte. 300
// becomes AC 02: 300 & 0x7F is 2C, marked as AC, and 300 >> 7 is 2. Values below 128 take one
// byte.
void put_varint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// Reads what put_varint() wrote: AC 02 gives 44 + (2 << 7) = 300. It returns false when the input
// ends in the middle of a number or when a tenth byte still asks for more, and p has moved by
// then, so the caller has to give up on the whole body.
bool get_varint(const unsigned char*& p, const unsigned char* end, uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (p == end) return false;
        unsigned char byte = *p++;
        v |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

// A layout: the model and each channel's name, unit and range, separated by control
// characters no catalog text holds.
std::string layout_text(const Reading& r) {
    // The text is both the row stored in layouts and the key of layout_ids_, so a change to one
    // channel's name, unit or range yields a new layout while older readings keep theirs. Files
    // already written hold this format, and parse_layout() must go on reading it.
    std::string text = r.model;
    for (const ChannelReading& c : r.channels) text += '\x1e' + c.name + '\x1f' + c.unit + '\x1f' + c.range;
    return text;
}

// Channels are appended to the vector, so the caller passes an empty one. A text without a record
// separator is a model with no channels, which is valid; a channel part with fewer than two unit
// separators makes the whole layout invalid.
bool parse_layout(const std::string& text, std::string& model, std::vector<ChannelReading>& channels) {
    size_t at = text.find('\x1e');
    model = text.substr(0, at);
    while (at != std::string::npos) {
        size_t next = text.find('\x1e', at + 1);
        std::string part = text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        size_t a = part.find('\x1f'), b = a == std::string::npos ? a : part.find('\x1f', a + 1);
        if (b == std::string::npos) return false;
        ChannelReading c;
        c.name = part.substr(0, a);
        c.unit = part.substr(a + 1, b - a - 1);
        c.range = part.substr(b + 1);
        channels.push_back(std::move(c));
        at = next;
    }
    return true;
}

// Times are stored as whole milliseconds since the epoch, so a reading comes back without its
// finer fraction.
int64_t millis(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::chrono::system_clock::time_point from_millis(int64_t ms) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

// A file that cannot be looked up counts as 0 bytes, which suits a -wal file that does not exist
// at the moment.
int64_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// "a/b.db" gives "a", "/b.db" gives "/", and a bare "b.db" gives an empty string, which callers
// take as the current folder.
std::string folder_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);
}

// Extended SQLite codes keep the primary code in their low byte: 267 is a kind of SQLITE_CORRUPT,
// since 267 & 0xFF is 11. Only these two codes justify giving up the file; a full disk or a lock
// must not.
bool broken(int rc) {
    int primary = rc & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// The file a store path names, links followed; one not there yet is its resolved folder and
// its name (still a link when it is one to nothing: opening it then fails on O_NOFOLLOW).
std::string real_file(const std::string& path) {
    // With a null buffer realpath() allocates its result with malloc, hence the free() deleter.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (real) return real.get();
    std::string folder = folder_of(path);
    std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    real.reset(::realpath(folder.empty() ? "." : folder.c_str(), nullptr));
    // When even the folder cannot be resolved the path is returned unchanged, and the open that
    // follows reports the error.
    if (!real) return path;
    std::string resolved = real.get();
    return resolved == "/" ? "/" + name : resolved + "/" + name;
}

// The modules named in a log line at most; the rest as a count.
constexpr size_t kModulesLogged = 8;

// The map's order decides which modules are named, so they are the first by name and not the ones
// that lost most. With ten modules, eight are listed and the ninth pass adds ", and 2 more
// modules" and stops.
std::string per_module(const std::map<std::string, int64_t>& counts) {
    std::string text;
    size_t shown = 0;
    for (const auto& [name, count] : counts) {
        if (shown++ == kModulesLogged) {
            text += ", and " + std::to_string(counts.size() - kModulesLogged) + " more modules";
            break;
        }
        text += (text.empty() ? "" : ", ") + name + " " + std::to_string(count);
    }
    return text;
}

}  // namespace

// Creates missing parents first by calling itself on the path up to the last slash; the slash > 0
// test ends that at the root. EEXIST counts as success because another process may create the same
// folder between the stat and the mkdir.
bool make_folders(const std::string& folder) {
    if (folder.empty()) return true;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !make_folders(folder.substr(0, slash))) return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// An absolute path is taken as it is, and a relative one starts at the config file's folder, not
// the working directory: "data/g.db" with "/etc/t/g.conf" gives "/etc/t/data/g.db". Without a
// configured path the file is named after the instance, under STATE_DIRECTORY if set, else under
// HOME, else under the current folder.
std::string resolve_store_path(const std::string& configured, const std::string& config_file,
                               const std::string& instance) {
    if (!configured.empty()) {
        if (configured.front() == '/') return configured;
        std::string folder = folder_of(config_file);
        return folder.empty() ? configured : folder + "/" + configured;
    }
    if (const char* state = std::getenv("STATE_DIRECTORY"); state != nullptr && *state != '\0') {
        // systemd may give several folders separated by ':'; the first is ours.
        std::string first(state, strcspn(state, ":"));
        return first + "/" + instance + ".db";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && *home != '\0' ? home : ".") + "/.local/state/tarvix-gateway/" + instance +
           ".db";
}

Store::Store(const StoreConfig& config) : config_(config) {}

// The order matters: the folder must exist before the path can be resolved, the lock is taken
// before the database is touched, and the writer thread starts last, when db_ and the caches are
// filled. On failure the half-built Store is destroyed on return, and its destructor copes with no
// thread, no database and no lock.
std::unique_ptr<Store> Store::open(const StoreConfig& config, std::string& error) {
    std::unique_ptr<Store> store(new Store(config));
    if (!make_folders(folder_of(config.path))) {
        error = "cannot create the folder of " + config.path + ": " + std::strerror(errno);
        return nullptr;
    }
    // One process a store: two gateways appending to one file would reuse each other's ids.
    // The lock is the resolved file's, so a second path to it (a link) finds it taken.
    std::string& file = store->config_.path;
    // file refers to config_.path, so this assignment makes later opens, renames and log lines use
    // the resolved path.
    file = real_file(config.path);
    std::string named = file == config.path ? file : file + " (configured as " + config.path + ")";
    std::string lock = file + ".lock";
    store->lock_fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (store->lock_fd_ < 0) {
        error = "cannot open the lock of the store " + named + ": " + lock + ": " + std::strerror(errno);
        return nullptr;
    }
    // LOCK_NB refuses at once instead of waiting for the other process. The lock lives as long as
    // lock_fd_ is open, and the kernel releases it when a process dies, so a .lock file left on
    // disk does not block the next start.
    if (::flock(store->lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        error = "the store " + named + " is in use by another process (" + lock + ")";
        return nullptr;
    }
    if (!store->open_db(error)) return nullptr;
    store->thread_ = std::thread(&Store::writer, store.get());
    return store;
}

// Takes no lock and starts no thread, so it can look at a store that a running gateway is writing.
// Only the saved drop count is loaded; the module and layout caches stay empty.
std::unique_ptr<Store> Store::open_read_only(const StoreConfig& config, std::string& error) {
    std::unique_ptr<Store> store(new Store(config));
    store->config_.path = real_file(config.path);
    int rc =
        sqlite3_open_v2(store->config_.path.c_str(), &store->db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(store->db_, 5000);
        // SQLite reads the file lazily, so preparing this query is the real test: a file that is
        // no database, or one without a counters table, fails here and not in the open above. A
        // missing row is fine and leaves the count as it was.
        Statement s(store->db_, "SELECT value FROM counters WHERE name = 'dropped'");
        if (s.ok()) {
            if (sqlite3_step(*s) == SQLITE_ROW) store->dropped_.store(sqlite3_column_int64(*s, 0));
            return store;
        }
        rc = s.rc();
    }
    error = "cannot read the store " + config.path + ": " +
            (store->db_ != nullptr ? sqlite3_errmsg(store->db_) : sqlite3_errstr(rc));
    return nullptr;
}

// Shutdown runs in a fixed order: stop and join the writer, flush what was queued after its last
// pass, close the database, and release the process lock last, so that another gateway cannot get
// in while this one is still writing.
Store::~Store() {
    {
        std::lock_guard lock(queue_mutex_);
        stopping_ = true;
        queue_wake_.notify_all();
    }
    // The join comes before db_mutex_ is taken, because the writer may need that lock to finish
    // its pass; holding it here would leave both threads waiting.
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(db_mutex_);
    flush_locked();
    close_db();
    if (failing_)
        log(LogLevel::Warn, "store " + config_.path + ": stopping while writes fail, after " +
                                std::to_string(failed_writes_) +
                                " failures; dropped meanwhile: " + per_module(lost_by_module_));
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

// Opens config_.path, at startup and again from check_fault(). The second attempt happens only
// after a corrupt file was moved aside; other errors leave the file where it is. After such a
// recovery error still holds the first attempt's text, so the return value decides and not the
// string.
bool Store::open_db(std::string& error) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Created 0600 by us, or an older file tightened, through its own descriptor: never a
        // mode change through a link to some other file. SQLite gives its -wal the same mode.
        int fd = ::open(config_.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        struct stat st {};
        if (fd < 0) {
            error = "cannot open the store " + config_.path + ": " + std::strerror(errno) +
                    (errno == ELOOP ? " (a symbolic link where the store's file should be)" : "");
            return false;
        }
        // Group and other bits are removed from a regular file: 0644 & 077 is 044, so it becomes
        // 0600.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
        ::close(fd);
        // SQLITE_OPEN_NOMUTEX turns off SQLite's own locking of the connection. Once the writer
        // thread runs, db_mutex_ has to be held around each use of db_.
        int rc = sqlite3_open_v2(config_.path.c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_busy_timeout(db_, 5000);
            if (prepare_schema()) return true;
            rc = sqlite3_extended_errcode(db_);
        }
        // The message has to be copied before close_db(), since it belongs to the connection.
        error = "cannot open the store " + config_.path + ": " +
                (db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
        bool aside = broken(rc) || (db_ != nullptr && broken(sqlite3_extended_errcode(db_)));
        close_db();
        if (!aside || attempt > 0) return false;
        move_aside(error);
    }
    return false;
}

void Store::close_db() {
    // The v2 close matters: check_fault() can get here while a caller's Statement is still alive,
    // and SQLite then keeps the old connection until that statement is finalized.
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool Store::prepare_schema() {
    // Incremental vacuum must be chosen before the first table; WAL lets readers (the status
    // page, the replay) run beside the writer; FULL makes a committed batch survive a power cut.
    if (!exec("PRAGMA auto_vacuum = INCREMENTAL") || !exec("PRAGMA journal_mode = WAL") ||
        !exec("PRAGMA synchronous = FULL") || !exec("PRAGMA journal_size_limit = 4194304") || !exec(kSchema))
        return false;
    // These caches mirror rows of the file just opened. After a fresh start, ids from the old file
    // would point at rows that do not exist here.
    modules_.clear();
    layout_ids_.clear();
    layouts_.clear();
    uncommitted_modules_.clear();
    uncommitted_layouts_.clear();
    {
        Statement s(db_, "SELECT id, name FROM modules");
        if (!s.ok()) return false;
        while (sqlite3_step(*s) == SQLITE_ROW)
            modules_[reinterpret_cast<const char*>(sqlite3_column_text(*s, 1))] = sqlite3_column_int64(*s, 0);
    }
    {
        Statement s(db_, "SELECT id, text FROM layouts");
        if (!s.ok()) return false;
        while (sqlite3_step(*s) == SQLITE_ROW) {
            std::string text(static_cast<const char*>(sqlite3_column_blob(*s, 1)),
                             static_cast<size_t>(sqlite3_column_bytes(*s, 1)));
            Layout layout;
            // A layout that does not parse is left out of the cache, so decode() rejects the
            // readings that refer to it and the queries skip them.
            if (!parse_layout(text, layout.model, layout.channels)) continue;
            layout_ids_[text] = sqlite3_column_int64(*s, 0);
            layouts_[sqlite3_column_int64(*s, 0)] = std::move(layout);
        }
    }
    {
        Statement s(db_, "SELECT max(id) FROM readings");
        if (!s.ok()) return false;
        int rc = sqlite3_step(*s);
        if (rc != SQLITE_ROW) return false;
        std::lock_guard lock(queue_mutex_);
        // On an empty table max(id) is null, which reads as 0, so the lowest id is 1. Taking the
        // larger value keeps numbering ahead of ids already handed out when a fresh file replaces
        // a broken one, as queued readings still carry those.
        next_id_ = std::max<Id>(next_id_, sqlite3_column_int64(*s, 0) + 1);
    }
    {
        Statement s(db_, "SELECT value FROM counters WHERE name = 'dropped'");
        if (!s.ok()) return false;
        // After a fresh start with 12 drops counted, saved_dropped_ is 0 while dropped_ stays 12.
        // The difference makes the next successful batch write the 12 into the new file.
        saved_dropped_ = sqlite3_step(*s) == SQLITE_ROW ? sqlite3_column_int64(*s, 0) : 0;
        dropped_.store(std::max(dropped_.load(), saved_dropped_));  // a fresh file after a broken one counts on
    }
    // Outlets registered before a fresh start keep their bits.
    std::lock_guard lock(queue_mutex_);
    for (const auto& [name, bit] : outlets_) {
        // Already there after a reopen of the same file; never over another outlet's row.
        Statement s(db_, "INSERT OR IGNORE INTO outlets (id, name) VALUES (?1, ?2)");
        sqlite3_bind_int(*s, 1, bit);
        sqlite3_bind_text(*s, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(*s);
    }
    return true;
}

// Expects db_ to be closed already. The -wal file moves along under the matching name because it
// can hold committed pages that are not in the main file yet; the -shm file is only an index that
// SQLite rebuilds. The time in the name is UTC.
void Store::move_aside(const std::string& why) {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
    std::string aside = config_.path + ".broken-" + stamp;
    bool moved = ::rename(config_.path.c_str(), aside.c_str()) == 0;
    ::rename((config_.path + "-wal").c_str(), (aside + "-wal").c_str());
    ::unlink((config_.path + "-shm").c_str());
    log(LogLevel::Error,
        "store " + config_.path + " is unreadable (" + why + "); " +
            (moved ? "moved aside to " + aside : std::string("could not move it aside: ") + std::strerror(errno)) +
            "; starting a fresh store");
    // If the rename failed the file is deleted, with what it held, because the next open would
    // otherwise meet the same corrupt file again.
    if (!moved) ::unlink(config_.path.c_str());
}

// Logs only at debug level, since the caller decides how serious a failure is. The error code
// stays on the connection, where open_db() reads it after prepare_schema() returned false.
bool Store::exec(const char* sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        log(LogLevel::Debug, std::string("store: ") + (message != nullptr ? message : sqlite3_errstr(rc)));
        sqlite3_free(message);
        return false;
    }
    return true;
}

// Needs db_mutex_ held, because on corruption it replaces db_; afterwards db_ may be a new
// connection or null. Other errors leave the file alone and are logged once an episode: failing_
// stays set until write_batch() commits again, even when a failed read raised it.
void Store::check_fault(int rc, const char* what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
    if (!broken(rc)) {
        ++failed_writes_;
        if (!failing_)
            log(LogLevel::Warn, "store " + config_.path + ": " + what + ": " + sqlite3_errstr(rc) +
                                    "; readings that cannot be written are dropped and counted until writing works "
                                    "again");
        failing_ = true;
        return;
    }
    // The file went bad under us: keep polling, start over beside it.
    close_db();
    move_aside(std::string(what) + ": " + sqlite3_errstr(rc));
    std::string error;
    // db_ stays null if this fails. Appending still works then, flush_locked() counts the readings
    // as lost, and the queries return nothing.
    if (!open_db(error)) log(LogLevel::Error, error + "; readings are not stored");
}

// Returns the bit number of a consumer. The name is looked up in memory, then on disk, so a
// consumer keeps its bit over a restart and finds the readings still pending for it; only an
// unknown name gets a new bit. Both locks are held throughout, so two callers cannot pick the same
// one.
int Store::outlet(const std::string& name) {
    std::lock_guard db_lock(db_mutex_);
    std::lock_guard lock(queue_mutex_);
    if (auto known = outlets_.find(name); known != outlets_.end()) return known->second;
    int bit = -1;
    if (db_ != nullptr) {
        Statement s(db_, "SELECT id FROM outlets WHERE name = ?1");
        sqlite3_bind_text(*s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(*s) == SQLITE_ROW) bit = sqlite3_column_int(*s, 0);
    }
    if (bit < 0) {
        std::vector<bool> used(kMaxOutlets, false);
        if (db_ != nullptr) {
            Statement s(db_, "SELECT id FROM outlets");
            while (sqlite3_step(*s) == SQLITE_ROW) {
                int id = sqlite3_column_int(*s, 0);
                if (id >= 0 && id < kMaxOutlets) used[static_cast<size_t>(id)] = true;
            }
        }
        // Outlets known in memory are marked too, as their row may be absent from the file after a
        // failed insert or while no database was open. With bits 0 and 1 used, the loop below
        // picks 2.
        for (const auto& [n, b] : outlets_) used[static_cast<size_t>(b)] = true;
        for (int b = 0; b < kMaxOutlets && bit < 0; ++b)
            if (!used[static_cast<size_t>(b)]) bit = b;
        bool shared = bit < 0;
        if (shared) bit = kMaxOutlets - 1;  // more consumers than bits: they share the last
        if (db_ != nullptr && !shared) {
            // A bit free on disk a moment ago: a clash would be a writer beside us, and is logged.
            Statement s(db_, "INSERT INTO outlets (id, name) VALUES (?1, ?2)");
            sqlite3_bind_int(*s, 1, bit);
            sqlite3_bind_text(*s, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            if (int rc = sqlite3_step(*s); rc != SQLITE_DONE)
                log(LogLevel::Warn,
                    "store " + config_.path + ": cannot record the consumer " + name + ": " + sqlite3_errmsg(db_));
        }
    }
    outlets_[name] = bit;
    // Readings appended from here on carry this bit; those already queued keep the mask they were
    // given. A consumer therefore has to be registered before the readings it is meant to receive.
    mask_ |= int64_t(1) << bit;
    return bit;
}

// Only queues, so the caller does not wait for the disk. The id is used up even when the reading
// is dropped for a full queue: that leaves a gap in the numbering, and a later delivery of that id
// simply matches no row.
Store::Id Store::append(const Reading& reading) {
    std::lock_guard lock(queue_mutex_);
    Id id = next_id_++;
    if (queue_.size() >= kMaxQueued) {
        dropped_.fetch_add(1);
        return id;
    }
    queue_.push_back({Op::Insert, id, reading, mask_});
    if (queue_.size() >= kFlushAt) queue_wake_.notify_all();
    return id;
}

// The highest id handed out, whether or not its reading has been written or was dropped.
Store::Id Store::last_id() {
    std::lock_guard lock(queue_mutex_);
    return next_id_ - 1;
}

// Queued like a reading, so a delivery follows the insert whose id append() returned, in the same
// batch or a later one. An outlet number outside 0 to 61 is ignored, which also keeps the shift in
// range.
void Store::delivered(int outlet, const std::vector<Id>& ids) {
    if (ids.empty() || outlet < 0 || outlet >= kMaxOutlets) return;
    std::lock_guard lock(queue_mutex_);
    for (Id id : ids) queue_.push_back({Op::Deliver, id, {}, int64_t(1) << outlet});
}

void Store::writer() {
    std::unique_lock lock(queue_mutex_);
    while (!stopping_) {
        // The wait gives up queue_mutex_ while sleeping, and its condition is checked under that
        // lock, so a stop set before the wait is not missed. A timeout with an empty queue still
        // leads to the trim check below.
        queue_wake_.wait_for(lock, kFlushEvery, [&] { return stopping_ || queue_.size() >= kFlushAt; });
        // Must be released before db_mutex_ is taken: flush_locked() and outlet() lock in the
        // order database, then queue, and the reverse order here could deadlock with them.
        lock.unlock();
        {
            std::lock_guard db_lock(db_mutex_);
            flush_locked();
            if (Clock::now() - last_trim_ >= kTrimEvery) {
                trim_locked();
                last_trim_ = Clock::now();
            }
        }
        lock.lock();
    }
}

// The caller holds db_mutex_ from the swap to the commit, so batches reach the disk in the order
// they were queued. The swap itself is short, and append() can go on filling the new queue during
// the write.
void Store::flush_locked() {
    std::deque<Op> batch;
    {
        std::lock_guard lock(queue_mutex_);
        batch.swap(queue_);
    }
    if (batch.empty()) return;
    if (db_ == nullptr) return lost(batch);  // no store could be opened again: counted all the same
    write_batch(batch);
}

void Store::write_batch(std::deque<Op>& batch) {
    const char* what = "begin";
    // IMMEDIATE takes the write lock at the start, so waiting for another connection happens here,
    // before any work, and not in the middle of the batch.
    int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        what = "write";
        rc = write_ops(batch);
    }
    // Read once, after write_ops() so that clashes are included. append() may raise the counter
    // meanwhile; saved_dropped_ takes exactly the value stored, and the difference goes out with
    // the next batch.
    int64_t dropped = dropped_.load();
    if (rc == SQLITE_OK && dropped != saved_dropped_) rc = save_dropped_locked(dropped);
    if (rc == SQLITE_OK) {
        what = "commit";
        rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) {
        uncommitted_modules_.clear();
        uncommitted_layouts_.clear();
        saved_dropped_ = dropped;
        if (failing_)
            log(LogLevel::Warn, "store " + config_.path + ": writing works again after " +
                                    std::to_string(failed_writes_) + " failures; dropped meanwhile: " +
                                    (lost_by_module_.empty() ? std::string("none") : per_module(lost_by_module_)));
        failing_ = false;
        failed_writes_ = 0;
        lost_by_module_.clear();
        return;
    }
    // SQLite rolls back by itself on some errors, such as a full disk; autocommit being on again
    // shows that no transaction is left to undo.
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    forget_uncommitted();
    lost(batch);
    // Comes last because it may close the connection and open another, while the rollback above
    // needs the one that failed.
    check_fault(rc, what);
}

int Store::write_ops(std::deque<Op>& batch) {
    // A plain insert: an id already on disk is another writer's reading, never replaced.
    Statement insert(db_, "INSERT INTO readings (id, module, time, pending, body) VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!insert.ok()) return insert.rc();
    // Done before the inserts, so that a reading delivered while still queued is written with its
    // final mask and needs no update.
    std::map<int64_t, std::vector<Id>> late = fold_deliveries(batch);
    for (Op& op : batch) {
        if (op.kind != Op::Insert) continue;
        int64_t module = module_id(op.reading.module);
        int64_t layout = module < 0 ? -1 : layout_id(op.reading);
        // Both lookups signal failure with -1. SQLITE_ERROR stands in when the connection reports
        // no error, so that a failed batch cannot be taken for a good one.
        if (layout < 0) return sqlite3_errcode(db_) != SQLITE_OK ? sqlite3_errcode(db_) : SQLITE_ERROR;
        std::string body = encode(op.reading, layout);
        sqlite3_stmt* s = *insert;
        sqlite3_bind_int64(s, 1, op.id);
        sqlite3_bind_int64(s, 2, module);
        sqlite3_bind_int64(s, 3, millis(op.reading.time));
        sqlite3_bind_int64(s, 4, op.mask);
        // SQLITE_STATIC makes SQLite use body's bytes without a copy, so body has to outlive the
        // step; the bindings are cleared before it goes out of scope.
        sqlite3_bind_blob(s, 5, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
        int rc = sqlite3_step(s);
        // The extended code tells a clash of ids from other constraint failures, which end the
        // batch. It is read before the reset and other calls can change it.
        int detail = sqlite3_extended_errcode(db_);
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        // A clash undoes that one statement only; the rest of the batch goes on.
        if (rc == SQLITE_CONSTRAINT && detail == SQLITE_CONSTRAINT_PRIMARYKEY) {
            clashed(op);
            op.kind = Op::Deliver;  // not written: not lost again if the batch fails
            continue;
        }
        if (rc != SQLITE_DONE) return rc;
    }
    return deliver_on_disk(late);
}

// If a batch holds reading 7 with mask 3 and a delivery of 7 for bit 0, the reading is inserted
// with mask 2. A delivery of id 3, which is not in the batch, goes into the returned map under
// mask 1, for deliver_on_disk().
std::map<int64_t, std::vector<Store::Id>> Store::fold_deliveries(std::deque<Op>& batch) {
    // A batch's inserts are in id order: ids are handed out and queued under one lock.
    std::vector<Op*> inserts;
    for (Op& op : batch)
        if (op.kind == Op::Insert) inserts.push_back(&op);
    std::map<int64_t, std::vector<Id>> late;
    for (Op& op : batch) {
        if (op.kind != Op::Deliver) continue;
        // The binary search relies on the id order noted above; lower_bound finds the first id not
        // below the wanted one, so equality still has to be checked.
        auto found = std::lower_bound(inserts.begin(), inserts.end(), op.id,
                                      [](const Op* insert, Id id) { return insert->id < id; });
        if (found != inserts.end() && (*found)->id == op.id) (*found)->mask &= ~op.mask;
        else late[op.mask].push_back(op.id);
    }
    return late;
}

int Store::deliver_on_disk(std::map<int64_t, std::vector<Id>>& late) {
    if (late.empty()) return SQLITE_OK;
    // Per outlet, each run of consecutive ids in one statement: replayed and acknowledged
    // readings come in id order, so a batch of them is a few statements. Rows that have
    // it already (a second acknowledgement) are not written again.
    Statement deliver(db_,
                      "UPDATE readings SET pending = pending & ~?3 WHERE id BETWEEN ?1 AND ?2 AND (pending & ?3) != 0");
    if (!deliver.ok()) return deliver.rc();
    for (auto& [mask, ids] : late) {
        std::sort(ids.begin(), ids.end());
        // Duplicates have to go before runs are formed: in 5, 5, 6 the repeated 5 would end a run
        // early. Sorted ids 5, 6, 7, 9 give two statements, 5 to 7 and 9 to 9.
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        for (size_t first = 0; first < ids.size();) {
            size_t last = first;
            while (last + 1 < ids.size() && ids[last + 1] == ids[last] + 1) ++last;
            sqlite3_bind_int64(*deliver, 1, ids[first]);
            sqlite3_bind_int64(*deliver, 2, ids[last]);
            sqlite3_bind_int64(*deliver, 3, mask);
            int rc = sqlite3_step(*deliver);
            sqlite3_reset(*deliver);
            if (rc != SQLITE_DONE) return rc;
            first = last + 1;
        }
    }
    return SQLITE_OK;
}

// Only inserts count. A delivery lost with the batch leaves its bit set on disk, so that reading
// is returned as pending again.
void Store::lost(const std::deque<Op>& batch) {
    int64_t count = 0;
    for (const Op& op : batch) {
        if (op.kind != Op::Insert) continue;
        ++lost_by_module_[op.reading.module];
        ++count;
    }
    dropped_.fetch_add(count);
}

// The rollback removed the module and layout rows added by this batch. Their ids must leave the
// caches as well, or later readings would be stored with ids that no row explains.
void Store::forget_uncommitted() {
    for (const std::string& name : uncommitted_modules_) modules_.erase(name);
    for (const std::string& text : uncommitted_layouts_) {
        auto known = layout_ids_.find(text);
        if (known == layout_ids_.end()) continue;
        layouts_.erase(known->second);
        layout_ids_.erase(known);
    }
    uncommitted_modules_.clear();
    uncommitted_layouts_.clear();
}

// Runs inside the batch's transaction when called from write_batch(), and as a transaction of its
// own from trim_locked(). It turns SQLITE_DONE into SQLITE_OK, which both callers compare with.
int Store::save_dropped_locked(int64_t value) {
    Statement s(db_,
                "INSERT INTO counters (name, value) VALUES ('dropped', ?1) "
                "ON CONFLICT (name) DO UPDATE SET value = excluded.value");
    if (!s.ok()) return s.rc();
    sqlite3_bind_int64(*s, 1, value);
    int rc = sqlite3_step(*s);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

void Store::clashed(const Op& op) {
    dropped_.fetch_add(1);
    if (!clash_logged_)
        log(LogLevel::Error, "store " + config_.path + ": reading " + std::to_string(op.id) + " of " +
                                 op.reading.module +
                                 " is already on disk, written by another process; kept the one there, dropped ours");
    clash_logged_ = true;
    Statement s(db_, "SELECT max(id) FROM readings");
    if (!s.ok() || sqlite3_step(*s) != SQLITE_ROW) return;
    std::lock_guard lock(queue_mutex_);
    // Jumps past the ids on disk: with 500 the highest there and 120 next, numbering continues at
    // 501. Readings already queued keep their old ids and may clash too; they are counted, but
    // only the first clash is logged.
    next_id_ = std::max<Id>(next_id_, sqlite3_column_int64(*s, 0) + 1);
}

int64_t Store::module_id(const std::string& name) {
    if (auto known = modules_.find(name); known != modules_.end()) return known->second;
    Statement s(db_, "INSERT INTO modules (name) VALUES (?1)");
    sqlite3_bind_text(*s, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(*s) != SQLITE_DONE) return -1;
    // Remembered until the commit, so that forget_uncommitted() can take the id back if the batch
    // fails.
    uncommitted_modules_.push_back(name);
    return modules_[name] = sqlite3_last_insert_rowid(db_);
}

// Works like module_id(), with the full layout text as the key. It fills layouts_ as well, so
// decode() can read the new rows without going back to the table.
int64_t Store::layout_id(const Reading& reading) {
    std::string text = layout_text(reading);
    if (auto known = layout_ids_.find(text); known != layout_ids_.end()) return known->second;
    Statement s(db_, "INSERT INTO layouts (text) VALUES (?1)");
    sqlite3_bind_blob(*s, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(*s) != SQLITE_DONE) return -1;
    int64_t id = sqlite3_last_insert_rowid(db_);
    Layout layout{reading.model, reading.channels};
    layouts_[id] = std::move(layout);
    uncommitted_layouts_.push_back(text);
    return layout_ids_[text] = id;
}

// A reading as its layout id, then per channel: status (varint), a flags byte (bit 0
// enabled, bit 1 a value follows, bit 2 alarm high, bit 3 alarm low), and the value as 8
// bytes when it has one: a good one. The quality is not kept: the same rule gives it again
// from these on the way back. The alarm is kept: the limits of its time are not.
std::string Store::encode(const Reading& reading, int64_t layout) {
    std::string out;
    // Two bytes for a layout id, and ten a channel: one for a small status, one for the flags and
    // eight for the value. Larger numbers take more, and the string simply grows.
    out.reserve(2 + reading.channels.size() * 10);
    put_varint(out, static_cast<uint64_t>(layout));
    for (const ChannelReading& c : reading.channels) {
        put_varint(out, c.status);
        bool value = c.quality == Quality::Good;
        // An enabled channel with a good value and no alarm has flags 1 | 2 = 3. With layout 3 and
        // status 0 the body is 03 00 03 and then the eight bytes of the value, 11 in all.
        out.push_back(static_cast<char>((c.enabled ? 1 : 0) | (value ? 2 : 0) | (c.alarm == Alarm::High ? 4 : 0) |
                                        (c.alarm == Alarm::Low ? 8 : 0)));
        if (value) {
            char bytes[8];
            // The value's bytes are copied in the machine's own order and read back the same way
            // by decode().
            std::memcpy(bytes, &c.value, 8);
            out.append(bytes, 8);
        }
    }
    return out;
}

// The layout supplies the model and the number and names of the channels; the body only fills in
// their state. It returns false for a body cut short, an unknown layout or bytes left over, and
// reading may be partly filled then, so callers discard it.
bool Store::decode(const void* data, int size, Reading& reading) {
    const auto* p = static_cast<const unsigned char*>(data);
    const unsigned char* end = p + size;
    uint64_t layout_id = 0;
    if (!get_varint(p, end, layout_id)) return false;
    auto layout = layouts_.find(static_cast<int64_t>(layout_id));
    if (layout == layouts_.end()) return false;
    reading.model = layout->second.model;
    reading.channels = layout->second.channels;
    for (ChannelReading& c : reading.channels) {
        uint64_t status = 0;
        if (!get_varint(p, end, status) || p == end) return false;
        unsigned char flags = *p++;
        c.status = static_cast<uint32_t>(status);
        c.enabled = (flags & 1) != 0;
        // Set first, because the channel copied from the layout carries the value it had when that
        // layout was cached, and a row without a stored value must not show it.
        c.value = NAN;
        if (flags & 2) {
            if (end - p < 8) return false;
            std::memcpy(&c.value, p, 8);
            p += 8;
        }
        c.quality = channel_quality(c.status, c.value, c.enabled);
        c.alarm = c.quality != Quality::Good ? Alarm::None
                  : (flags & 4)              ? Alarm::High
                  : (flags & 8)              ? Alarm::Low
                                             : Alarm::None;
    }
    return p == end;
}

// Ids start at 1, so "after 0" means from the beginning.
std::vector<Store::Item> Store::pending(int outlet, size_t limit) { return pending_after(outlet, 0, limit); }

// To page through, pass the id of the last item received. The flush first makes readings and
// deliveries still in the queue count.
std::vector<Store::Item> Store::pending_after(int outlet, Id after, size_t limit) {
    std::lock_guard lock(db_mutex_);
    flush_locked();
    return select_pending(outlet, after, limit);
}

std::vector<Store::Item> Store::select_pending(int outlet, Id after, size_t limit) {
    std::vector<Item> items;
    if (db_ == nullptr || limit == 0 || outlet < 0 || outlet >= kMaxOutlets) return items;
    // The test pending != 0 follows from the mask test, but it is spelled out because SQLite uses
    // the partial index readings_pending only when the query states that index's condition.
    Statement s(db_,
                "SELECT r.id, m.name, r.time, r.body FROM readings r JOIN modules m ON m.id = r.module "
                "WHERE r.pending != 0 AND (r.pending & ?1) != 0 AND r.id > ?2 ORDER BY r.id LIMIT ?3");
    if (!s.ok()) return items;
    sqlite3_bind_int64(*s, 1, int64_t(1) << outlet);
    sqlite3_bind_int64(*s, 2, after);
    // Clamped because a larger size_t would turn negative, and SQLite takes a negative LIMIT as no
    // limit at all.
    sqlite3_bind_int64(*s, 3, static_cast<int64_t>(std::min<size_t>(limit, INT64_MAX)));
    int rc;
    while ((rc = sqlite3_step(*s)) == SQLITE_ROW) {
        Item item{sqlite3_column_int64(*s, 0), {}};
        item.reading.module = reinterpret_cast<const char*>(sqlite3_column_text(*s, 1));
        item.reading.time = from_millis(sqlite3_column_int64(*s, 2));
        // Rows that do not decode are skipped but still use up the limit, so a short or empty
        // result does not prove that nothing more is pending.
        if (decode(sqlite3_column_blob(*s, 3), sqlite3_column_bytes(*s, 3), item.reading))
            items.push_back(std::move(item));
    }
    if (rc != SQLITE_DONE) check_fault(rc, "read");
    return items;
}

// Rows come oldest first, so when more than limit fall in the range the newest are the ones left
// out. A module that was never stored returns an empty list without a query.
std::vector<Reading> Store::history(const std::string& module, std::chrono::system_clock::time_point since,
                                    size_t limit, std::chrono::system_clock::time_point until) {
    std::vector<Reading> readings;
    std::lock_guard lock(db_mutex_);
    flush_locked();
    if (db_ == nullptr || limit == 0) return readings;
    auto known = modules_.find(module);
    if (known == modules_.end()) return readings;
    Statement s(db_,
                "SELECT time, body FROM readings WHERE module = ?1 AND time >= ?2 AND time <= ?4 ORDER BY time LIMIT ?3");
    if (!s.ok()) return readings;
    sqlite3_bind_int64(*s, 1, known->second);
    sqlite3_bind_int64(*s, 2, millis(since));
    sqlite3_bind_int64(*s, 3, static_cast<int64_t>(std::min<size_t>(limit, INT64_MAX)));
    // The largest time point stands for "no end" and becomes the largest integer, so it excludes
    // no stored time.
    sqlite3_bind_int64(*s, 4, until == std::chrono::system_clock::time_point::max() ? INT64_MAX : millis(until));
    int rc;
    while ((rc = sqlite3_step(*s)) == SQLITE_ROW) {
        Reading r;
        r.module = module;
        r.time = from_millis(sqlite3_column_int64(*s, 0));
        if (decode(sqlite3_column_blob(*s, 1), sqlite3_column_bytes(*s, 1), r)) readings.push_back(std::move(r));
    }
    if (rc != SQLITE_DONE) check_fault(rc, "history");
    return readings;
}

// What the store takes on disk, as shown in stats(). The size bound in trim_locked() measures
// pages in use instead, so the two can differ.
int64_t Store::bytes_locked() { return file_size(config_.path) + file_size(config_.path + "-wal"); }

// Applies the bounds from mildest to hardest: delivered rows past the history time, then all rows
// past max_age, then rows deleted until max_bytes is met. The age steps look only at the
// kTrimWindow oldest ids, which limits how long db_mutex_ is held; a larger backlog takes several
// passes.
void Store::trim_locked() {
    if (db_ == nullptr) return;
    int64_t now = millis(std::chrono::system_clock::now());
    // Binds two parameters whatever the statement, which is why those that need only one carry the
    // condition ?2 = ?2. It returns the number of rows deleted, or 0 on failure.
    auto run = [&](const char* sql, int64_t a, int64_t b) -> int {
        Statement s(db_, sql);
        if (!s.ok()) return 0;
        sqlite3_bind_int64(*s, 1, a);
        sqlite3_bind_int64(*s, 2, b);
        int rc = sqlite3_step(*s);
        if (rc != SQLITE_DONE) {
            check_fault(rc, "trim");
            return 0;
        }
        return sqlite3_changes(db_);
    };
    // How many of the rows about to go are still pending for someone: those count as dropped.
    auto count = [&](const char* sql, int64_t a, int64_t b) -> int64_t {
        Statement s(db_, sql);
        if (!s.ok()) return 0;
        sqlite3_bind_int64(*s, 1, a);
        sqlite3_bind_int64(*s, 2, b);
        return sqlite3_step(*s) == SQLITE_ROW ? sqlite3_column_int64(*s, 0) : 0;
    };
    int64_t dropped = 0;
    // Delivered history past its time, among the oldest rows.
    run("DELETE FROM readings WHERE id IN (SELECT id FROM readings ORDER BY id LIMIT ?2) AND pending = 0 AND time < ?1",
        now - static_cast<int64_t>(config_.history * 1000.0), kTrimWindow);
    // Anything past the age bound.
    int64_t too_old = now - static_cast<int64_t>(config_.max_age * 1000.0);
    // Has to run before the delete below, with the same window and age, since the rows cannot be
    // counted afterwards.
    dropped += count(
        "SELECT count(*) FROM (SELECT time, pending FROM readings ORDER BY id LIMIT ?2) "
        "WHERE pending != 0 AND time < ?1",
        too_old, kTrimWindow);
    run("DELETE FROM readings WHERE id IN (SELECT id FROM readings ORDER BY id LIMIT ?2) AND time < ?1", too_old,
        kTrimWindow);
    // The size bound: pages in use, not the file (freed pages are reused, the file keeps its size).
    auto used = [&]() -> int64_t {
        Statement pages(db_, "PRAGMA page_count");
        Statement free_pages(db_, "PRAGMA freelist_count");
        Statement size(db_, "PRAGMA page_size");
        if (sqlite3_step(*pages) != SQLITE_ROW || sqlite3_step(*free_pages) != SQLITE_ROW ||
            sqlite3_step(*size) != SQLITE_ROW)
            return int64_t(0);
        return static_cast<int64_t>((sqlite3_column_int64(*pages, 0) - sqlite3_column_int64(*free_pages, 0)) *
                                    sqlite3_column_int64(*size, 0));
    };
    // At most 20 rounds a pass, so that a store far over its bound does not keep db_mutex_ for too
    // long; the next pass carries on.
    for (int round = 0; round < 20; ++round) {
        int64_t in_use = used();
        if (in_use <= config_.max_bytes) break;
        // A tenth of the rows, history first, then the oldest pending readings.
        Statement rows(db_, "SELECT count(*) FROM readings");
        int64_t total = sqlite3_step(*rows) == SQLITE_ROW ? sqlite3_column_int64(*rows, 0) : 0;
        if (total == 0) break;
        // 50000 rows give chunks of 5000. The minimum of 100 keeps small tables from shrinking a
        // few rows at a time.
        int64_t chunk = std::max<int64_t>(100, total / 10);
        int gone =
            run("DELETE FROM readings WHERE id IN (SELECT id FROM readings WHERE pending = 0 ORDER BY id LIMIT ?1)"
                " AND ?2 = ?2",
                chunk, 0);
        // With no delivered rows left to delete, what remains is pending for someone, so the rows
        // removed here all count as dropped.
        if (gone == 0) {
            dropped +=
                run("DELETE FROM readings WHERE id IN (SELECT id FROM readings ORDER BY id LIMIT ?1) AND ?2 = ?2",
                    chunk, 0);
        }
    }
    exec("PRAGMA incremental_vacuum(0)");
    if (dropped > 0) {
        dropped_.fetch_add(dropped);
        int64_t now_dropped = dropped_.load();
        // Updated only if the save worked; otherwise the difference remains and write_batch()
        // saves the count with its next batch.
        if (save_dropped_locked(now_dropped) == SQLITE_OK) saved_dropped_ = now_dropped;
        // One line an episode: a bound that has dropped nothing for a minute starts a new one.
        if (Clock::now() - last_drop_ > std::chrono::minutes(1))
            log(LogLevel::Warn, "store " + config_.path + " reached a bound (max_bytes " +
                                    std::to_string(config_.max_bytes) + ", max_age " +
                                    std::to_string(static_cast<int64_t>(config_.max_age)) +
                                    " s): dropping the oldest readings, counted in the metrics");
        // Set on each pass that dropped something, and only after the check above, so a bound that
        // keeps dropping stays one episode with one log line.
        last_drop_ = Clock::now();
    }
}

// Without a database it still gives the file size, the drop count and the replay rate, which need
// no query.
Store::Stats Store::stats() {
    std::lock_guard lock(db_mutex_);
    flush_locked();
    Stats stats{0, bytes_locked(), 0.0, dropped_.load(), replay_rate_.load()};
    if (db_ == nullptr) return stats;
    Statement count(db_, "SELECT count(*) FROM readings WHERE pending != 0");
    if (sqlite3_step(*count) == SQLITE_ROW) stats.pending = sqlite3_column_int64(*count, 0);
    // The oldest is the lowest pending id, not the earliest time. A reading stamped ahead of the
    // clock would give a negative age, which is raised to 0.
    Statement oldest(db_, "SELECT time FROM readings WHERE pending != 0 ORDER BY id LIMIT 1");
    if (sqlite3_step(*oldest) == SQLITE_ROW)
        stats.oldest_pending_age_s = std::max<double>(
            0.0,
            static_cast<double>(millis(std::chrono::system_clock::now()) - sqlite3_column_int64(*oldest, 0)) / 1000.0);
    return stats;
}

void Store::set_replay_rate(double rate) { replay_rate_.store(rate); }

// Counts rows inserted, updated or deleted over the current connection, so deliveries and trims
// are included, and it starts again from 0 when check_fault() reopens the store.
int64_t Store::rows_written() {
    std::lock_guard lock(db_mutex_);
    flush_locked();
    return db_ == nullptr ? 0 : static_cast<int64_t>(sqlite3_total_changes64(db_));
}

}  // namespace tarvix::gateway
