/*
 * Turns one snapshot of the store's statistics into three renderings: a JSON object, Prometheus
 * exposition text and plain lines for a terminal. All three loop over the same table, built afresh
 * from the snapshot on each call, so a row added there appears in each of them in table order.
 * Nothing here touches the store or keeps state between calls.
 */
#include "store/store_report.h"

#include <cmath>
#include <sstream>

namespace tarvix::gateway {

namespace {

// One row a figure: the JSON key, the Prometheus name, its type and help, the value, and
// whether it is a count (bytes, readings), printed as a whole number everywhere.
struct Figure {
    // The table names these fields in its initializers, which C++ requires in declaration order,
    // so reordering them here means reordering each row.
    const char* key;
    const char* metric;
    const char* type;
    const char* help;
    // Counts pass through a double too, which is exact up to 2^53.
    double value;
    bool whole = false;
};

// A count in full ("1015808", never "1.01581e+06"); a rate or an age as it is.
void put(std::ostream& out, const Figure& f) {
    // Without the cast the stream's default six significant digits would apply, as they do to the
    // other branch: an age of 12345.678 prints as 12345.7.
    if (f.whole) out << static_cast<int64_t>(f.value);
    else out << f.value;
}

// Rounding happens here, ages to milliseconds and rates to tenths: 2.34567 s becomes 2.346, a rate
// of 7.28 becomes 7.3.
std::vector<Figure> figures(const Store::Stats& s) {
    // clang-format off
    return {
        {.key = "pending", .metric = "tarvix_gateway_store_pending_readings", .type = "gauge",
         .help = "Readings in the store not yet delivered to each of their consumers.", .value = double(s.pending),
         .whole = true},
        {.key = "bytes", .metric = "tarvix_gateway_store_bytes", .type = "gauge",
         .help = "Bytes on disk of the store and its write-ahead log.", .value = double(s.bytes), .whole = true},
        {.key = "oldest_pending_age_s", .metric = "tarvix_gateway_store_oldest_pending_age_seconds", .type = "gauge",
         .help = "Age of the oldest pending reading.", .value = std::round(s.oldest_pending_age_s * 1000.0) / 1000.0},
        {.key = "dropped", .metric = "tarvix_gateway_store_dropped_total", .type = "counter",
         .help = "Pending readings dropped by the store's bounds or a failing disk.", .value = double(s.dropped),
         .whole = true},
        {.key = "replay_rate", .metric = "tarvix_gateway_store_replay_rate", .type = "gauge",
         .help = "Backlog readings acknowledged per second.", .value = std::round(s.replay_rate * 10.0) / 10.0},
    };
    // clang-format on
}

}  // namespace

nlohmann::ordered_json store_json(const Store::Stats& stats) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (const Figure& f : figures(stats)) {
        // Stored as an integer so that the JSON shows 42, not 42.0.
        if (f.whole) doc[f.key] = static_cast<int64_t>(f.value);
        else doc[f.key] = f.value;
    }
    return doc;
}

std::string store_prometheus(const Store::Stats& stats, const std::string& instance) {
    std::ostringstream out;
    for (const Figure& f : figures(stats)) {
        out << "# HELP " << f.metric << ' ' << f.help << "\n# TYPE " << f.metric << ' ' << f.type << '\n'
            << f.metric << "{instance=\"" << instance << "\"} ";
        put(out, f);
        out << '\n';
    }
    return out.str();
}

std::string store_text(const std::string& path, const Store::Stats& stats) {
    std::ostringstream out;
    out << "store: " << path << '\n';
    for (const Figure& f : figures(stats)) {
        out << f.key << ": ";
        put(out, f);
        out << '\n';
    }
    return out.str();
}

}  // namespace tarvix::gateway
