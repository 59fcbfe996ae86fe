/*
 * Counts polls and their timings as they finish and turns the counts into a report, as a JSON
 * document or as Prometheus text. poll_done() adds to atomic counters and histograms; take()
 * copies them into a Window, emptying those that cover one window and leaving those that run since
 * start. Both renderers then work from that Window. take() sets neither per_module nor
 * broker_connected, so these have to be filled in before rendering.
 */
#include "core/metrics.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/time_text.h"
#include "core/topics.h"

namespace tarvix::gateway {

// Buckets are logarithmic, eight to each doubling, so each is about 9% wide whatever the size of
// the value. 1000 us gives log2 = 9.97, times 8 = 79.7, so bucket 79. Anything below 1 us, zero
// and negative values included, counts as 1 us in bucket 0, and very long times gather in the last
// bucket.
void Histogram::add(std::chrono::microseconds value) {
    double us = std::max<double>(1.0, static_cast<double>(value.count()));
    int bucket = static_cast<int>(std::log2(us) * 8.0);
    bucket = std::clamp(bucket, 0, kBuckets - 1);
    buckets_[static_cast<size_t>(bucket)].fetch_add(1, std::memory_order_relaxed);
}

Histogram::Figures Histogram::take() {
    std::array<uint64_t, kBuckets> counts{};
    uint64_t total = 0;
    // Each bucket is read and emptied in one atomic step, so a value added meanwhile falls in this
    // window or the next and is not lost.
    for (int i = 0; i < kBuckets; ++i) total += counts[i] = buckets_[i].exchange(0, std::memory_order_relaxed);
    auto quantile = [&](double q) {
        if (total == 0) return 0.0;
        // The rank of the value sought, counted from the fastest: with 10 values, p50 is the 5th,
        // and p99 is the 10th (9.9 rounded up).
        uint64_t rank = static_cast<uint64_t>(std::ceil(q * static_cast<double>(total)));
        uint64_t seen = 0;
        for (int i = 0; i < kBuckets; ++i) {
            seen += counts[i];
            // Dividing by 1000 turns microseconds into milliseconds: bucket 79 reports 2^10 = 1024
            // us as 1.024, slightly above the values in it.
            if (seen >= rank) return std::exp2((i + 1) / 8.0) / 1000.0;  // the bucket's upper edge
        }
        return std::exp2(kBuckets / 8.0) / 1000.0;
    };
    return {total, quantile(0.5), quantile(0.99)};
}

// A status byte of 0 is a success. Latency is recorded for successes alone, so timeouts do not
// distort it, while lag is recorded for every poll, and a second time in its own histogram when
// was_online is set. The mask keeps the index within 0 to 255.
void Metrics::poll_done(uint32_t status_byte, std::chrono::microseconds latency, std::chrono::microseconds lag,
                        bool was_online) {
    polls_.fetch_add(1, std::memory_order_relaxed);
    polls_total_.fetch_add(1, std::memory_order_relaxed);
    if (status_byte != 0) failures_[status_byte & 0xFF].fetch_add(1, std::memory_order_relaxed);
    else latency_.add(latency);
    lag_.add(lag);
    if (was_online) online_lag_.add(lag);
}

// Each call closes one window and opens the next, so two independent callers would split the polls
// between them. Failures, reconnects and polls_total are read without a reset, since they are
// reported as totals since start.
Metrics::Window Metrics::take(const ModuleCounts& modules) {
    auto now = std::chrono::steady_clock::now();
    Window w{};
    w.seconds = std::chrono::duration<double>(now - since_).count();
    since_ = now;
    w.polls = polls_.exchange(0, std::memory_order_relaxed);
    w.polls_total = polls_total_.load(std::memory_order_relaxed);
    for (size_t i = 0; i < 256; ++i) w.failures[i] = failures_[i].load(std::memory_order_relaxed);
    w.latency = latency_.take();
    w.lag = lag_.take();
    w.online_lag = online_lag_.take();
    w.reconnects = reconnects_.load(std::memory_order_relaxed);
    w.modules = modules;
    w.rss_kb = resident_kb();
    return w;
}

namespace {

std::string byte_text(size_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02zX", byte);
    return text;
}

// A Prometheus label value: backslash, quote and newline escaped.
std::string label_value(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c == '\n' ? 'n' : c;
    }
    return out;
}

// Fixed notation with three decimals, 1500 giving "1.500"; a stream's default six significant
// digits would cut a Unix time short.
std::string seconds_text(int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ms) / 1000.0);
    return text;
}

}  // namespace

std::string metrics_json(const Metrics::Window& w, const std::string& time) {
    nlohmann::ordered_json failures = nlohmann::ordered_json::object();
    for (size_t i = 0; i < 256; ++i)
        if (w.failures[i] != 0) failures[byte_text(i)] = w.failures[i];
    // Keyed by module name; a module with no success yet (last_success_ms of 0) gets null instead
    // of a time.
    nlohmann::ordered_json per_module = nlohmann::ordered_json::object();
    for (const ModuleFigures& m : w.per_module)
        per_module[m.name] = {
            {"online", m.online},
            {"last_success", m.last_success_ms != 0
                                 ? nlohmann::ordered_json(utc_text(std::chrono::system_clock::time_point(
                                       std::chrono::milliseconds(m.last_success_ms))))
                                 : nlohmann::ordered_json(nullptr)},
            {"failures", m.failures}};
    // The ordered type keeps the keys in the order written here. The window is rounded to
    // milliseconds and the rate to one decimal, and a window of no length gives a rate of 0
    // instead of a division by zero.
    nlohmann::ordered_json doc = {
        {"v", kPayloadVersion},
        {"time", time},
        {"window_s", std::round(w.seconds * 1000.0) / 1000.0},
        {"polls_per_second", w.seconds > 0 ? std::round(w.polls / w.seconds * 10.0) / 10.0 : 0.0},
        {"polls_total", w.polls_total},
        {"failures", failures},
        {"latency_ms", {{"p50", w.latency.p50_ms}, {"p99", w.latency.p99_ms}}},
        {"lag_ms", {{"p50", w.lag.p50_ms}, {"p99", w.lag.p99_ms}}},
        {"online_lag_ms", {{"p50", w.online_lag.p50_ms}, {"p99", w.online_lag.p99_ms}}},
        {"modules",
         {{"total", w.modules.total},
          {"online", w.modules.online},
          {"offline", w.modules.offline},
          {"wrong_model", w.modules.wrong_model}}},
        {"broker_reconnects", w.reconnects},
        {"broker_connected", w.broker_connected},
        {"rss_kb", w.rss_kb},
        {"per_module", per_module}};
    return doc.dump();
}

std::string metrics_prometheus(const Metrics::Window& w, const std::string& instance) {
    std::ostringstream out;
    std::string label = "instance=\"" + instance + "\"";
    // Writes the two header lines of a metric; its samples must follow directly, before the next
    // header.
    auto metric = [&](const char* name, const char* type, const char* help) {
        out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
    };
    metric("tarvix_gateway_polls_total", "counter", "Polls since start.");
    out << "tarvix_gateway_polls_total{" << label << "} " << w.polls_total << '\n';
    metric("tarvix_gateway_polls_per_second", "gauge", "Polls per second over the last window.");
    out << "tarvix_gateway_polls_per_second{" << label << "} " << (w.seconds > 0 ? w.polls / w.seconds : 0.0) << '\n';
    metric("tarvix_gateway_poll_failures_total", "counter", "Failed polls since start by status byte.");
    // Status bytes that have not occurred are left out, so without failures the header stands
    // alone.
    for (size_t i = 0; i < 256; ++i)
        if (w.failures[i] != 0)
            out << "tarvix_gateway_poll_failures_total{" << label << ",status=\"" << byte_text(i) << "\"} "
                << w.failures[i] << '\n';
    metric("tarvix_gateway_poll_latency_seconds", "gauge", "Poll start to publish over the last window.");
    out << "tarvix_gateway_poll_latency_seconds{" << label << ",quantile=\"0.5\"} " << w.latency.p50_ms / 1000.0 << '\n'
        << "tarvix_gateway_poll_latency_seconds{" << label << ",quantile=\"0.99\"} " << w.latency.p99_ms / 1000.0
        << '\n';
    metric("tarvix_gateway_schedule_lag_seconds", "gauge", "Poll start behind its schedule over the last window.");
    out << "tarvix_gateway_schedule_lag_seconds{" << label << ",quantile=\"0.5\"} " << w.lag.p50_ms / 1000.0 << '\n'
        << "tarvix_gateway_schedule_lag_seconds{" << label << ",quantile=\"0.99\"} " << w.lag.p99_ms / 1000.0 << '\n';
    metric("tarvix_gateway_online_schedule_lag_seconds", "gauge",
           "Poll start behind its schedule, modules that answered their previous poll, over the last window.");
    out << "tarvix_gateway_online_schedule_lag_seconds{" << label << ",quantile=\"0.5\"} "
        << w.online_lag.p50_ms / 1000.0 << '\n'
        << "tarvix_gateway_online_schedule_lag_seconds{" << label << ",quantile=\"0.99\"} "
        << w.online_lag.p99_ms / 1000.0 << '\n';
    metric("tarvix_gateway_modules", "gauge", "Modules by state.");
    out << "tarvix_gateway_modules{" << label << ",state=\"online\"} " << w.modules.online << '\n'
        << "tarvix_gateway_modules{" << label << ",state=\"offline\"} " << w.modules.offline << '\n'
        << "tarvix_gateway_modules{" << label << ",state=\"wrong model\"} " << w.modules.wrong_model << '\n';
    metric("tarvix_gateway_broker_reconnects_total", "counter", "Broker reconnects since start.");
    out << "tarvix_gateway_broker_reconnects_total{" << label << "} " << w.reconnects << '\n';
    metric("tarvix_gateway_broker_connected", "gauge", "1 while the link to the broker is up.");
    out << "tarvix_gateway_broker_connected{" << label << "} " << (w.broker_connected ? 1 : 0) << '\n';
    metric("tarvix_gateway_module_online", "gauge", "1 while the module answers with its model.");
    // The modules are gone through once for each metric, not once in all, because the text format
    // keeps all samples of a metric together in one group.
    for (const ModuleFigures& m : w.per_module)
        out << "tarvix_gateway_module_online{" << label << ",module=\"" << label_value(m.name) << "\"} "
            << (m.online ? 1 : 0) << '\n';
    metric("tarvix_gateway_module_last_success_seconds", "gauge",
           "Unix time of the module's last successful poll (0: none yet).");
    for (const ModuleFigures& m : w.per_module)
        out << "tarvix_gateway_module_last_success_seconds{" << label << ",module=\"" << label_value(m.name) << "\"} "
            << seconds_text(m.last_success_ms) << '\n';
    metric("tarvix_gateway_module_poll_failures_total", "counter", "The module's failed polls since start.");
    for (const ModuleFigures& m : w.per_module)
        out << "tarvix_gateway_module_poll_failures_total{" << label << ",module=\"" << label_value(m.name) << "\"} "
            << m.failures << '\n';
    metric("tarvix_gateway_resident_bytes", "gauge", "Resident memory of the process.");
    // The kernel's kB here are units of 1024 bytes.
    out << "tarvix_gateway_resident_bytes{" << label << "} " << w.rss_kb * 1024 << '\n';
    return out.str();
}

// Looks for the "VmRSS:" line; the 6 skips that label, and strtol passes the blanks after it and
// stops at the unit. The result is 0 when the file cannot be opened or has no such line.
long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

}  // namespace tarvix::gateway
