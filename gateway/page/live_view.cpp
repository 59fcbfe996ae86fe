/*
 * Keeps the latest state of each module in memory and tells a polling client what changed since
 * its last poll. Readings, statuses and layouts come in through the take_ methods, which create a
 * module's entry on first sight and stamp it with the next value of version_. Adding or removing a
 * module also raises layout_, which makes snapshot() send the whole list to clients that saw an
 * older one. Good values also go into a bounded row of samples, from which history() rebuilds
 * readings. One mutex guards the entries and both counters.
 */
#include "page/live_view.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/status_names.h"

namespace tarvix::gateway {

namespace {

// The value counts only while the quality is good, so a bad channel whose number wanders does not
// mark its module as changed.
bool same_channel(const ChannelReading& a, const ChannelReading& b) {
    return a.name == b.name && a.status == b.status && a.unit == b.unit && a.enabled == b.enabled &&
           a.quality == b.quality && a.alarm == b.alarm && (a.quality != Quality::Good || a.value == b.value);
}

}  // namespace

// The caller must hold mutex_. A new entry takes the next version as its own and as the layout's:
// from version 1, all three become 2.
LiveView::Entry& LiveView::entry_locked(const std::string& name) {
    auto [at, fresh] = entries_.try_emplace(name);
    if (fresh) {
        at->second.module.name = name;
        at->second.module.changed = layout_ = ++version_;
    }
    return at->second;
}

void LiveView::set_modules(const std::vector<ModuleConfig>& modules) {
    std::lock_guard lock(mutex_);
    std::set<std::string> wanted;
    for (const auto& config : modules) {
        wanted.insert(config.name);
        Module& module = entry_locked(config.name).module;
        // An unchanged configuration leaves the version alone, so a reload resends only the
        // modules it altered, unless one was added or removed.
        if (module.address != config.address || module.expected_model != config.model ||
            module.interval != config.interval) {
            module.address = config.address;
            module.expected_model = config.model;
            module.interval = config.interval;
            module.changed = ++version_;
        }
    }
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (wanted.count(it->first) != 0) {
            ++it;
            continue;
        }
        it = entries_.erase(it);
        // A removed module has no entry left to carry a change, so only the raised layout_ can
        // tell clients that it is gone.
        layout_ = ++version_;
    }
}

void LiveView::take_reading(const Reading& reading) {
    std::lock_guard lock(mutex_);
    Entry& entry = entry_locked(reading.module);
    Module& module = entry.module;
    // Under a deadband a reading carries only the channels that moved: the others keep
    // their last value.
    bool changed = !module.has_reading || module.reading.model != reading.model;
    module.reading.module = reading.module;
    module.reading.model = reading.model;
    module.reading.time = reading.time;
    for (const auto& channel : reading.channels) {
        auto& held = module.reading.channels;
        auto it =
            std::find_if(held.begin(), held.end(), [&](const ChannelReading& c) { return c.name == channel.name; });
        // Read before the held channel is overwritten below. The start time moves only when the
        // alarm differs from the one held, so a repeated alarm keeps its first time.
        Alarm before = it == held.end() ? Alarm::None : it->alarm;
        if (channel.alarm == Alarm::None) module.alarm_since.erase(channel.name);
        else if (channel.alarm != before) module.alarm_since[channel.name] = reading.time;
        if (it == held.end()) {
            held.push_back(channel);
            changed = true;
        } else if (!same_channel(*it, channel)) {
            *it = channel;
            changed = true;
        }
    }
    module.has_reading = true;
    if (changed) module.changed = ++version_;

    const auto& channels = module.reading.channels;
    // Samples hold values by position, so they are readable only against the same names in the
    // same order. When a channel is added, the old samples are dropped rather than matched to the
    // wrong names.
    bool same_layout = entry.names.size() == channels.size() &&
                       std::equal(channels.begin(), channels.end(), entry.names.begin(),
                                  [](const ChannelReading& c, const std::string& n) { return c.name == n; });
    if (!same_layout) {
        entry.samples.clear();
        entry.names.clear();
        entry.units.clear();
        for (const auto& c : channels) {
            entry.names.push_back(c.name);
            entry.units.push_back(c.unit);
        }
    }
    if (!keep_samples_) return;
    // Taken from the held channels, not from the reading, so a channel that did not move repeats
    // its last value and each sample has one value per name.
    Sample sample{reading.time, {}};
    sample.values.reserve(channels.size());
    for (const auto& c : channels)
        sample.values.push_back(c.quality == Quality::Good ? static_cast<float>(c.value)
                                                           : std::numeric_limits<float>::quiet_NaN());
    entry.samples.push_back(std::move(sample));
    // Both bounds apply: a reading at 12:10:30 drops leading samples from before 12:00:30, and
    // beyond 600 samples the oldest go even if they are younger.
    while (entry.samples.size() > kMaxSamples ||
           (!entry.samples.empty() && entry.samples.front().time < reading.time - kMemory))
        entry.samples.pop_front();
}

void LiveView::take_status(const ModuleStatus& status) {
    // Worked out before the lock is taken, so other threads do not wait for it.
    std::string reason = operator_reason(status);
    std::lock_guard lock(mutex_);
    Entry& entry = entry_locked(status.module);
    Module& module = entry.module;
    // A status told again unchanged adds neither a version nor a line to the list of changes.
    if (module.status.state == status.state && module.status.reason == status.reason &&
        module.status.since == status.since)
        return;
    module.status = status;
    module.changed = ++version_;
    entry.changes.push_back({status.state, std::move(reason), status.since});
    if (entry.changes.size() > kMaxStatuses) entry.changes.pop_front();
}

void LiveView::take_layout(const ModuleLayout& layout) {
    std::lock_guard lock(mutex_);
    Module& held = entry_locked(layout.module).module;
    if (held.spans == layout.channels) return;
    held.spans = layout.channels;
    held.changed = ++version_;
}

void LiveView::forget(const std::string& module) {
    std::lock_guard lock(mutex_);
    // Forgetting an unknown module moves no version, so clients are not sent the whole list for
    // nothing.
    if (entries_.erase(module) != 0) layout_ = ++version_;
}

LiveView::Snapshot LiveView::snapshot(uint64_t since) const {
    std::lock_guard lock(mutex_);
    Snapshot snapshot{version_, layout_, {}};
    // With layout_ 5 and version_ 9, a client at 4 gets every module, and one at 7 only those
    // changed at 8 or 9. The totals cover all modules either way.
    bool whole = since < layout_;
    for (const auto& [name, entry] : entries_) {
        ++snapshot.total;
        // The state is used directly as an index, so its values must stay below the size of
        // counts.
        ++snapshot.counts[static_cast<size_t>(entry.module.status.state)];
        if (whole || entry.module.changed > since) snapshot.modules.push_back(entry.module);
    }
    return snapshot;
}

std::vector<LiveView::Clock::time_point> LiveView::reading_times() const {
    std::lock_guard lock(mutex_);
    std::vector<Clock::time_point> times;
    times.reserve(entries_.size());
    for (const auto& [name, entry] : entries_)
        times.push_back(entry.module.has_reading ? entry.module.reading.time : Clock::time_point{});
    return times;
}

bool LiveView::module(const std::string& name, Module& out, std::vector<StatusChange>& changes) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(name);
    // An unknown name leaves out and changes as they were.
    if (it == entries_.end()) return false;
    out = it->second.module;
    changes.assign(it->second.changes.begin(), it->second.changes.end());
    return true;
}

std::vector<Reading> LiveView::history(const std::string& module, Clock::time_point since, Clock::time_point until,
                                       size_t limit) {
    std::lock_guard lock(mutex_);
    std::vector<Reading> readings;
    auto it = entries_.find(module);
    if (it == entries_.end()) return readings;
    const Entry& entry = it->second;
    for (const Sample& sample : entry.samples) {
        if (sample.time < since) continue;
        // Samples lie in order of arrival, oldest first, so the first one past until ends the
        // search. Both ends of the range are included.
        if (sample.time > until) break;
        if (readings.size() >= limit) break;
        Reading reading{module, sample.time, entry.module.reading.model, {}};
        for (size_t i = 0; i < sample.values.size(); ++i) {
            // The trend keeps values alone: a gap in it is no measurement, whatever its cause.
            bool ok = !std::isnan(sample.values[i]);
            // A gap goes out as value 0.0 with status 1 and bad quality, so the zero is not taken
            // for a measurement.
            reading.channels.push_back({entry.names[i], ok ? sample.values[i] : 0.0, entry.units[i], "", ok ? 0u : 1u,
                                        true, ok ? Quality::Good : Quality::Bad});
        }
        readings.push_back(std::move(reading));
    }
    return readings;
}

}  // namespace tarvix::gateway
