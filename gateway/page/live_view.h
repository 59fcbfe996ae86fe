// The status page's view of the plant: each module's latest reading and status, its recent
// status changes, and a short memory of its readings. Fed by the workers through the
// fan-out; the poll path only copies under a lock (no JSON is rendered on module threads).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "config/config.h"
#include "store/history_source.h"
#include "core/face.h"

namespace tarvix::gateway {

class LiveView : public Face, public HistorySource {
public:
    // How far back the readings are kept here, and at most how many per module.
    static constexpr std::chrono::seconds kMemory{600};
    static constexpr size_t kMaxSamples = 600;
    static constexpr size_t kMaxStatuses = 32;

    using Clock = std::chrono::system_clock;

    struct StatusChange {
        ModuleState state;
        std::string reason;  // in an operator's words (operator_reason)
        Clock::time_point since;
    };

    // One module as the page shows it. `changed` is the view's version when its content
    // (state, model, channels' values) last changed; a new reading time alone does not count.
    struct Module {
        std::string name, address, expected_model;
        double interval = 1.0;
        ModuleStatus status;
        bool has_reading = false;
        Reading reading;
        std::vector<ChannelLayout> spans;  // each channel's unit and span, as last told
        // When each channel now in alarm went into it (by channel name): for the alarm list.
        std::map<std::string, Clock::time_point> alarm_since;
        uint64_t changed = 0;
    };

    // A consistent copy for one answer. `layout` is the version at which modules were last
    // added or removed: a client that saw an older one needs the whole list.
    struct Snapshot {
        uint64_t version = 0, layout = 0;
        std::vector<Module> modules;  // by name
        int total = 0;
        std::array<int, 4> counts{};  // of every module, by ModuleState
    };

    // The modules served here (at start and after each reload): rows for modules not yet
    // polled appear, rows of gone modules go.
    void set_modules(const std::vector<ModuleConfig>& modules);

    // Whether readings are kept for the page's charts (kMemory of them a module, some 50 kB
    // for eight channels): only a gateway that serves the page needs them.
    void keep_samples(bool keep) { keep_samples_ = keep; }

    // Modules whose content changed after `since` (all of them when since < layout).
    Snapshot snapshot(uint64_t since) const;
    // Each module's last reading time in map order (epoch when none), for the page's ages.
    std::vector<Clock::time_point> reading_times() const;
    bool module(const std::string& name, Module& out, std::vector<StatusChange>& changes) const;

    void take_reading(const Reading& reading) override;
    void take_status(const ModuleStatus& status) override;
    void forget(const std::string& module) override;
    void take_layout(const ModuleLayout& layout) override;

    std::vector<Reading> history(const std::string& module, Clock::time_point since, Clock::time_point until,
                                 size_t limit) override;
    std::string reach() const override { return "since start"; }

private:
    // A reading's values only (NaN where the channel had no valid value), against the
    // channel names of the entry's `names`: a thousand modules' ten minutes stay small.
    struct Sample {
        Clock::time_point time;
        std::vector<float> values;
    };
    struct Entry {
        Module module;
        std::deque<StatusChange> changes;
        std::vector<std::string> names, units;  // of the samples
        std::deque<Sample> samples;
    };

    Entry& entry_locked(const std::string& name);

    mutable std::mutex mutex_;
    bool keep_samples_ = true;  // set before the first reading
    std::map<std::string, Entry> entries_;
    uint64_t version_ = 1, layout_ = 1;
};

}  // namespace tarvix::gateway
