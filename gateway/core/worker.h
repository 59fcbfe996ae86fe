// One module: polled on its own schedule by one of a few event loops, its kit calls made in
// steps that never block the loop, so a dead or slow module delays nobody else; its commands
// run between polls on a thread that may block, never beside a poll on the module's link.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tarvix/OrvamApisR.h>
#include <tarvix/TarvixModr.h>

#include "core/module_config.h"
#include "core/metrics.h"
#include "core/command.h"
#include "core/face.h"
#include "core/reading.h"
#include "core/blocking_pool.h"
#include "core/event_loop.h"
#include "core/task.h"

namespace tarvix::gateway {

class Worker final : public EventLoop::Client {
public:
    using Clock = std::chrono::steady_clock;

    // `epoch` is the common origin of every schedule; the module's phase within its
    // interval comes from a hash of its name, so starts are spread and stable. `loop` polls
    // it; `pool` runs its commands and jobs.
    Worker(ModuleConfig config, Face& face, Metrics& metrics, Clock::time_point epoch, EventLoop& loop,
           BlockingPool& pool);
    ~Worker();  // stops, joins and releases the module's handle
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // The loop takes the module.
    void start();
    // Asks the module to end after what it is doing; join() waits for it and takes it off
    // its loop: a poll under way is given up at once, a command under way is finished.
    void stop();
    void join();

    // Queues a command, run between polls, whose outcome goes to `answer` (on the command
    // thread); false when too many are waiting (it is not taken, and `answer` is never called).
    bool submit(Command command, CommandDone answer);

    // Work on the module's link that must not overlap a poll (a configuration read for the
    // status page): run between polls with the kit's handle (0 before the first connection).
    // False when too many are waiting (it is not taken).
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

    // A kit call of the module's: awaited on the loop, it runs in rounds of the module's
    // script, the loop waiting on each transfer between them; on the command thread it just
    // runs.
    struct KitCall {
        Worker& worker;
        std::function<uint32_t()> call;
        uint32_t result = 0;
        bool await_ready();
        bool await_suspend(std::coroutine_handle<> awaiting);
        uint32_t await_resume() const { return result; }
    };
    KitCall kit(std::function<uint32_t()> call) { return KitCall{*this, std::move(call), 0}; }

    void wake(EventLoop& loop, uint32_t events) override;
    // One round of the call awaited; true when it made no transfer left to make.
    bool round(KitCall& call);
    // Makes the transfers the awaited call asks for until it must wait on the loop (true,
    // its descriptor and time handed to the loop) or the call is done (false).
    bool advance();
    // Starts the poll due and, when it ends without waiting, the schedule moves on.
    void start_poll();
    void poll_ended();
    // One queued job or command, on the command thread.
    void run_pool_work();
    // Runs a coroutine to its end on the command thread, its kit calls blocking.
    template <typename T>
    T run_blocking(Task<T> task);

    Task<Nothing> poll(Clock::time_point scheduled);
    void run_command(const Queued& queued);
    // Opens the link if there is none and, when `recheck` or on a new link, reads the model
    // and compares it with the one expected; sets the state on failure. 0 when the module
    // is there with its model, else the status code of what failed.
    Task<uint32_t> link(bool recheck);
    // The state after MOD_Detect gave `code` and `found`.
    uint32_t judge_model(uint32_t code, const TarvixModelInfo& found);
    // Publishes the status when it differs from the last one published.
    // `code`: the kit's status code behind the reason; `found_model`: the model that answers.
    void set_state(ModuleState state, const std::string& reason, uint32_t code = 0, const std::string& found_model = "");
    // The poll's readings after the channel filter and the deadband; none left: no channels.
    Reading take_reading(std::chrono::system_clock::time_point time, const TarvixReading* readings, int count);
    // Reads the module's alarm limits when they are due: on a new link, after a command,
    // and at least every kLimitsMaxAge for changes made by another client.
    Task<Nothing> refresh_limits();
    // Reads the module's layout when due (a new detection, after a command) and hands it on
    // when it differs from the last one.
    Task<Nothing> refresh_layout();

    ModuleConfig config_;
    Face& face_;
    Metrics& metrics_;
    Clock::time_point epoch_;
    EventLoop& loop_;
    BlockingPool& pool_;
    bool started_ = false;

    std::mutex mutex_;
    std::condition_variable quiet_changed_;
    std::deque<Queued> commands_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    bool in_pool_ = false;  // a command or job runs on the command thread
    bool quiet_ = false;    // stopped, nothing under way: the loop may let it go

    // The loop's, or the command thread's while in_pool_.
    OrvamScript* script_ = nullptr;
    bool blocking_ = false;  // kit calls run directly (the command thread)
    std::optional<Task<Nothing>> poll_;
    KitCall* waiting_ = nullptr;  // the call whose transfer is under way
    std::coroutine_handle<> resume_{};
    Clock::time_point next_{};  // the next poll's slot
    Clock::duration interval_{};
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
