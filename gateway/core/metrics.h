// The gateway's running figures: polls, failures by status byte, latency and schedule
// lag histograms, broker reconnects. Lock-free counters; read and reset per window.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvix::gateway {

// Durations in buckets of 1/8 octave from 1 µs (about 9% wide): quantiles to that precision.
class Histogram {
public:
    void add(std::chrono::microseconds value);
    // Quantile q (0-1) of what was added since the last take, in milliseconds; resets.
    struct Figures {
        uint64_t count;
        double p50_ms, p99_ms;
    };
    Figures take();

private:
    static constexpr int kBuckets = 8 * 28;
    std::array<std::atomic<uint64_t>, kBuckets> buckets_{};
};

struct ModuleCounts {
    int total = 0, online = 0, offline = 0, wrong_model = 0;
};

// One module's running figures.
struct ModuleFigures {
    std::string name;
    bool online = false;
    int64_t last_success_ms = 0;  // since the Unix epoch; 0: never read
    uint64_t failures = 0;        // failed polls since start
};

class Metrics {
public:
    // `was_online`: the module answered its previous poll; its lag is also counted apart,
    // so that dead modules' own lateness does not hide the healthy ones' timing.
    void poll_done(uint32_t status_byte, std::chrono::microseconds latency, std::chrono::microseconds lag,
                   bool was_online);
    void reconnected() { reconnects_.fetch_add(1, std::memory_order_relaxed); }

    // The window since the last call, as the retained JSON and as Prometheus text.
    struct Window {
        double seconds;
        uint64_t polls;
        std::array<uint64_t, 256> failures;  // since start, by status byte
        Histogram::Figures latency, lag, online_lag;
        uint64_t reconnects;   // since start
        uint64_t polls_total;  // since start
        ModuleCounts modules;
        long rss_kb;
        // Filled in by the caller, who knows them: the broker link and each module.
        bool broker_connected = false;
        std::vector<ModuleFigures> per_module;
    };
    Window take(const ModuleCounts& modules);

private:
    std::atomic<uint64_t> polls_{0};
    std::atomic<uint64_t> polls_total_{0};
    std::array<std::atomic<uint64_t>, 256> failures_{};
    std::atomic<uint64_t> reconnects_{0};
    Histogram latency_, lag_, online_lag_;
    std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
};

std::string metrics_json(const Metrics::Window& window, const std::string& time);
std::string metrics_prometheus(const Metrics::Window& window, const std::string& instance);

// The process's resident memory in kB (0 where it cannot be read).
long resident_kb();

}  // namespace tarvix::gateway
