// One module: its own thread polls it on its own schedule and runs its commands between
// polls, so a dead or slow module delays nobody else, and a command never shares the
// module's link with a poll.
#pragma once

#include <pthread.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <tarvix/TarvixModr.h>

#include "core/module_config.h"
#include "core/metrics.h"
#include "core/command.h"
#include "core/face.h"
#include "core/reading.h"

namespace tarvix::gateway {

class Worker {
public:
    // `epoch` is the common origin of every schedule; the module's phase within its
    // interval comes from a hash of its name, so starts are spread and stable.
    Worker(ModuleConfig config, Face& face, Metrics& metrics, std::chrono::steady_clock::time_point epoch);
    ~Worker();  // stops and joins
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void start();
    // Asks the thread to end after what it is doing; join() waits for it.
    void stop();
    void join();

    // Queues a command for the thread, whose outcome goes to `answer` (on the thread); false
    // when too many are waiting (it is not taken, and `answer` is never called).
    bool submit(Command command, CommandDone answer);

    // Work on the module's link that must not overlap a poll (a configuration read for the
    // status page): run by the thread between polls with the kit's handle (0 before the
    // first connection). False when too many are waiting (it is not taken).
    using Job = std::function<void(uint32_t handle)>;
    bool run_job(Job job);

    const ModuleConfig& config() const { return config_; }
    ModuleState state() const { return state_.load(std::memory_order_relaxed); }
    // Milliseconds since the epoch of the last poll that read the module (0: none yet).
    int64_t last_success_ms() const { return last_success_ms_.load(std::memory_order_relaxed); }
    uint64_t failures() const { return failures_.load(std::memory_order_relaxed); }
    // The module's last status, published offline with `reason` once the thread has ended:
    // the gateway stops serving it.
    void publish_stopped(const std::string& reason);

private:
    struct Queued {
        Command command;
        CommandDone answer;
    };

    static void* thread_main(void* self);
    void run();
    void poll(std::chrono::steady_clock::time_point scheduled);
    void run_command(const Queued& queued);
    // Opens the link if there is none and, when `recheck` or on a new link, reads the model
    // and compares it with the one expected; sets the state on failure. 0 when the module
    // is there with its model, else the status code of what failed.
    uint32_t link(bool recheck);
    // The state after MOD_Detect gave `code` and `found`.
    uint32_t judge_model(uint32_t code, const TarvixModelInfo& found);
    // Publishes the status when it differs from the last one published.
    // `code`: the kit's status code behind the reason; `found_model`: the model that answers.
    void set_state(ModuleState state, const std::string& reason, uint32_t code = 0, const std::string& found_model = "");
    // The poll's readings after the channel filter and the deadband; none left: no channels.
    Reading take_reading(std::chrono::system_clock::time_point time, const TarvixReading* readings, int count);
    // Reads the module's alarm limits when they are due: on a new link, after a command,
    // and at least every kLimitsMaxAge for changes made by another client.
    void refresh_limits();
    // Reads the module's layout when due (a new detection, after a command) and hands it on
    // when it differs from the last one.
    void refresh_layout();

    ModuleConfig config_;
    Face& face_;
    Metrics& metrics_;
    std::chrono::steady_clock::time_point epoch_;
    pthread_t thread_{};
    bool started_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Queued> commands_;
    std::deque<Job> jobs_;
    bool stopping_ = false;

    // Owned by the thread.
    uint32_t handle_ = 0;
    TarvixModelInfo model_{};
    bool model_known_ = false;
    // The model this module must answer: the configured one, or under "auto" the first
    // one found; another model answering later is a swapped module.
    std::string expected_model_;
    ModuleStatus last_status_;
    bool status_published_ = false;
    struct Published {
        double value;
        uint32_t status;
        Quality quality;
        Alarm alarm;
    };
    std::map<std::string, Published> published_;  // for the deadband
    // The two alarm limits per input channel as the module gave them (NaN: none read).
    std::vector<std::pair<double, double>> limits_;
    bool limits_due_ = true;
    std::chrono::steady_clock::time_point limits_read_{};
    ModuleLayout layout_;
    bool layout_due_ = true;
    std::atomic<ModuleState> state_{ModuleState::Unknown};
    std::atomic<int64_t> last_success_ms_{0};
    std::atomic<uint64_t> failures_{0};
};

// A stable 64-bit hash of a module name (FNV-1a): the schedule phase and --shard use it.
uint64_t name_hash(const std::string& name);

}  // namespace tarvix::gateway
