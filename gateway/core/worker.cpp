#include "core/worker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include <tarvix/TarvixAPIr.h>
#include <nlohmann/json.hpp>

#include "core/channel_names.h"
#include "core/command.h"
#include "core/log.h"

namespace tarvix::gateway {

namespace {

using Clock = std::chrono::steady_clock;

// Enough for the model with the most channels (digital I/O: 14 + 8 + 14).
constexpr int kMaxChannels = 64;
constexpr size_t kMaxQueuedCommands = 16;
// Where in its interval a module may start: on a grid this fine.
constexpr auto kPhaseGrid = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::milliseconds(10));
constexpr size_t kMaxQueuedJobs = 4;
// Limits changed by another client show within this long.
constexpr auto kLimitsMaxAge = std::chrono::seconds(10);

// The link is gone or garbled: the module is offline until an answer comes back.
bool link_failure(uint32_t code) {
    switch (TARVIX_STATUS_BYTE(code)) {
        case ORVAM_INVALID_HANDLE:
        case ORVAM_INVALID_ADDRESS:
        case ORVAM_CONNECT_FAILED:
        case ORVAM_TIMEOUT:
        case ORVAM_CONNECTION_LOST:
        case ORVAM_INVALID_RESPONSE:
        case ORVAM_CONNECT_REFUSED:
        case ORVAM_CONNECT_TIMED_OUT:
        case ORVAM_CONNECT_UNREACHABLE: return true;
        default: return false;
    }
}

// The configured response time-out for the handle; 0 (the kit's process default) where
// TARVIX_TIMEOUT_MS is set, which wins over the file.
int32_t response_ms(double timeout) {
    if (std::getenv("TARVIX_TIMEOUT_MS") != nullptr) return 0;
    return static_cast<int32_t>(std::lround(timeout * 1000.0));
}

std::string code_text(const char* code, size_t size) { return std::string(code, strnlen(code, size)); }

std::string status_text(uint32_t code) {
    const char* text = SYS_GetStatusText(code);
    return text != nullptr ? text : "failed";
}

}  // namespace

uint64_t name_hash(const std::string& name) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

Worker::Worker(ModuleConfig config, Face& face, Metrics& metrics, Clock::time_point epoch, EventLoop& loop,
               BlockingPool& pool)
    : config_(std::move(config)),
      face_(face),
      metrics_(metrics),
      epoch_(epoch),
      loop_(loop),
      pool_(pool),
      expected_model_(config_.model == "auto" ? "" : config_.model) {
    script_ = Orvam_NewScript();
    if (script_ == nullptr) throw std::bad_alloc();
    interval_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(config_.interval));
    // Phases fall on a grid kPhaseGrid apart: the modules of one grid point are polled in one
    // burst, so a loop wakes once for them all, their answers come back together and the
    // broker link sends their states in one go; a burst is short beside the lag allowed.
    double fraction = static_cast<double>(name_hash(config_.name) % 1000000) / 1e6;
    auto phase = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(config_.interval * fraction));
    phase -= phase % kPhaseGrid;
    // The first slot of this module's phase that is not yet past.
    next_ = epoch_ + phase;
    auto now = Clock::now();
    if (next_ < now) next_ += interval_ * ((now - next_) / interval_ + 1);
}

Worker::~Worker() {
    stop();
    join();
    Orvam_FreeScript(script_);
    if (handle_ != 0) SYS_Release(handle_);
}

void Worker::start() {
    started_ = true;
    loop_.add(this);
}

void Worker::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    if (started_) loop_.notify(this);
}

void Worker::join() {
    if (!started_) return;
    {
        std::unique_lock lock(mutex_);
        quiet_changed_.wait(lock, [&] { return quiet_; });
    }
    loop_.remove(this);
    started_ = false;
}

bool Worker::submit(Command command, CommandDone answer) {
    {
        std::lock_guard lock(mutex_);
        if (commands_.size() >= kMaxQueuedCommands) return false;
        commands_.push_back({std::move(command), std::move(answer)});
    }
    loop_.notify(this);
    return true;
}

bool Worker::run_job(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (jobs_.size() >= kMaxQueuedJobs) return false;
        jobs_.push_back(std::move(job));
    }
    loop_.notify(this);
    return true;
}

bool Worker::KitCall::await_ready() {
    if (worker.blocking_) {
        result = call();
        return true;
    }
    // A new routine: nothing an earlier call was answered may be taken for this one's.
    Orvam_ClearScript(worker.script_);
    return worker.round(*this);
}

bool Worker::KitCall::await_suspend(std::coroutine_handle<> awaiting) {
    worker.waiting_ = this;
    worker.resume_ = awaiting;
    return worker.advance();
}

bool Worker::round(KitCall& call) {
    Orvam_BeginScript(script_);
    uint32_t result = call.call();
    int32_t waiting = 0;
    Orvam_EndScript(script_, &waiting);
    if (waiting != 0) return false;
    call.result = result;
    return true;
}

bool Worker::advance() {
    for (;;) {
        OrvamWait wait{};
        if (Orvam_StepScript(script_, &wait) == ORVAM_DEFERRED) {
            if (wait.fd >= 0)
                loop_.watch(this, wait.fd, wait.events, (static_cast<uint64_t>(handle_) << 32) | wait.descriptor);
            loop_.wake_at(this, Clock::time_point(std::chrono::nanoseconds(wait.wake_ns)));
            return true;
        }
        if (round(*waiting_)) {
            waiting_ = nullptr;
            return false;
        }
    }
}

void Worker::wake(EventLoop&, uint32_t) {
    bool stopping = false;
    {
        std::lock_guard lock(mutex_);
        stopping = stopping_;
    }
    if (poll_) {
        if (stopping) {
            // Given up where it stands: the transfer under way too (the link stays usable).
            Orvam_ClearScript(script_);
            waiting_ = nullptr;
            poll_.reset();
        } else {
            if (waiting_ != nullptr) {
                if (advance()) return;
                resume_.resume();
            }
            if (!poll_->done()) return;
            poll_ended();
        }
    }
    std::unique_lock lock(mutex_);
    if (in_pool_) return;  // the command thread hands the module back with a notice
    if (stopping_) {
        quiet_ = true;
        quiet_changed_.notify_all();
        return;
    }
    // Commands and jobs between polls: the poll due meanwhile is skipped, not bunched up.
    if (!commands_.empty() || !jobs_.empty()) {
        in_pool_ = true;
        lock.unlock();
        pool_.run([this] { run_pool_work(); });
        return;
    }
    lock.unlock();
    if (Clock::now() >= next_) {
        start_poll();
        if (poll_) return;
    }
    loop_.wake_at(this, next_);
}

void Worker::start_poll() {
    poll_.emplace(poll(next_));
    poll_->resume();
    if (poll_->done()) poll_ended();
}

void Worker::poll_ended() {
    poll_.reset();
    // A poll that overran its slot skips the slots it missed rather than bunching up.
    auto now = Clock::now();
    next_ += interval_;
    if (next_ <= now) next_ += interval_ * ((now - next_) / interval_ + 1);
    loop_.wake_at(this, next_);
}

template <typename T>
T Worker::run_blocking(Task<T> task) {
    blocking_ = true;
    task.resume();  // every kit call is ready at once: it runs to its end
    blocking_ = false;
    return task.result();
}

void Worker::run_pool_work() {
    std::optional<Job> job;
    std::optional<Queued> queued;
    {
        std::lock_guard lock(mutex_);
        if (!jobs_.empty()) {
            job = std::move(jobs_.front());
            jobs_.pop_front();
        } else if (!commands_.empty()) {
            queued = std::move(commands_.front());
            commands_.pop_front();
        }
    }
    if (job) (*job)(handle_);
    if (queued) run_command(*queued);
    // Once in_pool_ is down the module may be stopped and gone: only the loop is used after.
    EventLoop& loop = loop_;
    {
        std::lock_guard lock(mutex_);
        in_pool_ = false;
    }
    loop.notify(this);
}

Task<uint32_t> Worker::link(bool recheck) {
    uint32_t code = 0;
    if (handle_ == 0) {
        // On the loop the handle is made without connecting (its first transfer connects);
        // on the command thread it connects at once.
        uint32_t made = 0;
        code = co_await kit(
            [&] { return SYS_InstallWithTimeouts(&made, config_.address.c_str(), 0, response_ms(config_.timeout)); });
        handle_ = made;
        model_known_ = false;
    }
    if (TARVIX_STATUS_BYTE(code) != 0) {
        set_state(ModuleState::Offline, status_text(code), code);
        co_return code;
    }
    // The model is read on every new link: a module swapped in behind the same address is
    // met only through one, whether a poll or a command opens it.
    if (!model_known_ || recheck) {
        TarvixModelInfo found{};
        found.size = sizeof found;
        uint32_t detected = co_await kit([&] { return MOD_Detect(handle_, &found); });
        code = judge_model(detected, found);
    }
    co_return code;
}

uint32_t Worker::judge_model(uint32_t code, const TarvixModelInfo& found) {
    std::string answered = code_text(found.code, sizeof found.code);
    uint32_t byte = TARVIX_STATUS_BYTE(code);
    model_known_ = false;
    if (byte == TARVIX_STATUS_UNKNOWN_MODEL) {
        set_state(ModuleState::WrongModel, "the module answers model code " + answered + ", unknown to the kit", code,
                  answered);
    } else if (byte == TARVIX_STATUS_WRONG_MODEL) {
        // The kit met another model on a new link.
        set_state(ModuleState::WrongModel,
                  "expected model " + (expected_model_.empty() ? std::string("the one found first") : expected_model_) +
                      ", " + (answered.empty() ? "another model answers" : "the module answers " + answered),
                  code, answered);
    } else if (byte != 0) {
        set_state(ModuleState::Offline, status_text(code), code);
    } else if (!expected_model_.empty() && answered != expected_model_) {
        set_state(ModuleState::WrongModel, "expected model " + expected_model_ + ", the module answers " + answered,
                  TARVIX_BASE_SYSTEM + TARVIX_STATUS_WRONG_MODEL, answered);
        return TARVIX_BASE_SYSTEM + TARVIX_STATUS_WRONG_MODEL;
    } else {
        if (expected_model_.empty()) expected_model_ = answered;
        model_ = found;
        model_known_ = true;
        limits_due_ = true;
        layout_due_ = true;
        layout_.firmware.clear();  // read again with the layout: the module may have been swapped
    }
    return code;
}

Task<Nothing> Worker::poll(Clock::time_point scheduled) {
    auto start = Clock::now();
    auto wall = std::chrono::system_clock::now();
    auto lag = std::chrono::duration_cast<std::chrono::microseconds>(start - scheduled);
    bool was_online = state_.load(std::memory_order_relaxed) == ModuleState::Online;
    uint32_t code = co_await link(false);
    if (TARVIX_STATUS_BYTE(code) == 0) {
        // Only while a poll runs: a module at rest keeps no readings.
        std::vector<TarvixReading> readings(kMaxChannels);
        readings[0].size = sizeof(TarvixReading);
        int32_t count = 0;
        co_await refresh_layout();
        co_await refresh_limits();
        code = co_await kit([&] { return MOD_ReadChannels(handle_, readings.data(), kMaxChannels, &count); });
        if (TARVIX_STATUS_BYTE(code) == TARVIX_STATUS_WRONG_MODEL) {
            // The kit met another model on a new link: read which, for the reason.
            TarvixModelInfo found{};
            found.size = sizeof found;
            uint32_t answered = co_await kit([&] { return MOD_Detect(handle_, &found); });
            uint32_t detected = judge_model(answered, found);
            if (TARVIX_STATUS_BYTE(detected) == 0) model_known_ = false;  // read again next poll
            else code = detected;
        } else if (link_failure(code)) {
            model_known_ = false;
            set_state(ModuleState::Offline, status_text(code), code);
        } else {
            set_state(ModuleState::Online, "");
            last_success_ms_.store(
                std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count(),
                std::memory_order_relaxed);
            Reading reading = take_reading(wall, readings.data(), std::clamp(count, 0, kMaxChannels));
            if (config_.deadband <= 0 || !reading.channels.empty()) face_.take_reading(reading);
        }
    }
    if (TARVIX_STATUS_BYTE(code) != 0) failures_.fetch_add(1, std::memory_order_relaxed);
    auto latency = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    metrics_.poll_done(TARVIX_STATUS_BYTE(code), latency, lag, was_online);
    co_return Nothing{};
}

Task<Nothing> Worker::refresh_limits() {
    if ((model_.features & TARVIX_MOD_ALARM_LIMITS) == 0 || model_.inputs <= 0) {
        limits_.clear();
        co_return Nothing{};
    }
    auto now = Clock::now();
    if (!limits_due_ && now - limits_read_ < kLimitsMaxAge) co_return Nothing{};
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    int inputs = std::min(model_.inputs, kMaxChannels);
    limits_.assign(static_cast<size_t>(inputs), {kNone, kNone});
    for (int i = 0; i < inputs; ++i) {
        double first = kNone, second = kNone;
        uint32_t read = co_await kit([&] { return MOD_GetAlarmLimits(handle_, i, &first, &second); });
        if (TARVIX_STATUS_BYTE(read) == 0) limits_[i] = {first, second};
    }
    // A limit that cannot be read (outside the span after a range change, say) leaves its
    // channel without an alarm until the next regular read: not a transfer a channel a poll.
    limits_due_ = false;
    limits_read_ = now;
    co_return Nothing{};
}

Task<Nothing> Worker::refresh_layout() {
    if (!layout_due_) co_return Nothing{};
    layout_due_ = false;
    std::vector<TarvixChannelInfo> infos(kMaxChannels);
    infos[0].size = sizeof(TarvixChannelInfo);
    int32_t count = 0;
    uint32_t code = co_await kit([&] { return MOD_ReadChannelInfo(handle_, infos.data(), kMaxChannels, &count); });
    // A failed range read still lists every channel, that one without a unit or span, until
    // the next detection or command; anything worse leaves the last layout as it was.
    if (TARVIX_STATUS_BYTE(code) != 0 && link_failure(code)) {
        layout_due_ = true;
        co_return Nothing{};
    }
    ModuleLayout layout{config_.name, code_text(model_.code, sizeof model_.code), layout_.firmware, {}};
    // The firmware once per detection: it changes only with a module swapped or updated,
    // and either comes back through a new link.
    if (layout.firmware.empty()) {
        char firmware[16] = "";
        uint32_t read = co_await kit([&] { return SYS_GetModuleFirmware(handle_, firmware, sizeof firmware); });
        layout.firmware = TARVIX_STATUS_BYTE(read) == 0 ? code_text(firmware, sizeof firmware) : "";
    }
    for (int i = 0; i < std::clamp(count, 0, kMaxChannels); ++i) {
        const TarvixChannelInfo& c = infos[i];
        bool has_span = c.has_span != 0 && std::isfinite(c.low) && std::isfinite(c.high);
        layout.channels.push_back({.name = code_text(c.name, sizeof c.name),
                                   .family = c.family,
                                   .index = c.index,
                                   .writable = c.writable != 0,
                                   .unit = code_text(c.unit, sizeof c.unit),
                                   .has_span = has_span,
                                   .low = has_span ? c.low : 0.0,
                                   .high = has_span ? c.high : 0.0});
    }
    if (layout == layout_) co_return Nothing{};
    layout_ = std::move(layout);
    face_.take_layout(layout_);
    co_return Nothing{};
}

Reading Worker::take_reading(std::chrono::system_clock::time_point time, const TarvixReading* readings, int count) {
    Reading reading{config_.name, time, code_text(model_.code, sizeof model_.code), {}};
    for (int i = 0; i < count; ++i) {
        const TarvixReading& r = readings[i];
        std::string name(r.channel, strnlen(r.channel, sizeof r.channel));
        if (!config_.channels.empty() && !channel_listed(config_.channels, reading.model, name)) continue;
        Quality quality = channel_quality(r.status, r.value, r.enabled != 0);
        // MOD_ReadChannels lists the inputs first, in their order.
        Alarm alarm = static_cast<size_t>(i) < limits_.size()
                          ? channel_alarm(quality, r.value, limits_[i].first, limits_[i].second)
                          : Alarm::None;
        if (config_.deadband > 0) {
            // A change of quality or alarm always goes out; a value only beyond the deadband.
            auto last = published_.find(name);
            if (last != published_.end() && last->second.status == r.status && last->second.quality == quality &&
                last->second.alarm == alarm &&
                (quality != Quality::Good || std::fabs(r.value - last->second.value) <= config_.deadband))
                continue;
            published_[name] = {r.value, r.status, quality, alarm};
        }
        reading.channels.push_back({std::move(name), r.value, std::string(r.unit, strnlen(r.unit, sizeof r.unit)),
                                    std::string(r.range, strnlen(r.range, sizeof r.range)), r.status, r.enabled != 0,
                                    quality, alarm});
    }
    return reading;
}

void Worker::set_state(ModuleState state, const std::string& reason, uint32_t code, const std::string& found_model) {
    // The retained status changes with the state alone: an episode keeps the reason of its
    // first failure and the time it began, however the later failures are worded.
    if (status_published_ && last_status_.state == state) return;
    state_.store(state, std::memory_order_relaxed);
    last_status_.module = config_.name;
    last_status_.state = state;
    last_status_.reason = state == ModuleState::Online ? "" : reason;
    last_status_.since = std::chrono::system_clock::now();
    last_status_.code = state == ModuleState::Online ? 0 : code;
    last_status_.found_model = found_model;
    last_status_.expected_model = expected_model_;
    status_published_ = true;
    // After a reconnect the deadband starts afresh: subscribers see every channel again.
    if (state != ModuleState::Online) published_.clear();
    switch (state) {
        case ModuleState::Online: log(LogLevel::Info, "module " + config_.name + " online"); break;
        case ModuleState::Offline: log(LogLevel::Warn, "module " + config_.name + " offline: " + reason); break;
        case ModuleState::WrongModel: log(LogLevel::Error, "module " + config_.name + " wrong model: " + reason); break;
        case ModuleState::Unknown: break;
    }
    face_.take_status(last_status_);
}

void Worker::publish_stopped(const std::string& reason) {
    ModuleStatus stopped;
    stopped.module = config_.name;
    stopped.state = ModuleState::Offline;
    stopped.reason = reason;
    stopped.since = std::chrono::system_clock::now();
    face_.take_status(stopped);
}

void Worker::run_command(const Queued& queued) {
    // Checked against the module as it answers now: the link is opened if it is down and
    // the model read again, once more on a fresh link if the old one had died meanwhile.
    auto confirm = [&]() -> std::string {
        uint32_t code = run_blocking(link(true));
        if (link_failure(code)) {
            if (handle_ != 0) SYS_Release(handle_);
            handle_ = 0;
            code = run_blocking(link(true));
        }
        if (TARVIX_STATUS_BYTE(code) == 0) {
            set_state(ModuleState::Online, "");
            return "";
        }
        return (last_status_.state == ModuleState::WrongModel ? "wrong model: " : "module offline: ") +
               last_status_.reason;
    };
    std::string error = gateway::run_command(handle_, &model_, queued.command, confirm);
    // A range or a loaded configuration may move the limits (they are in the range's unit)
    // and the layout's spans.
    limits_due_ = true;
    layout_due_ = true;
    if (queued.answer) queued.answer(error);
}

}  // namespace tarvix::gateway
