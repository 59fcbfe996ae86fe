/*
 * Renders one metrics window as JSON and as Prometheus text, adds the store's figures to both when
 * there is a store, sends the JSON to the broker and keeps the text for exposition() to copy out.
 */
#include "metrics_feed.h"

#include "core/time_text.h"
#include "store/store_report.h"

namespace tarvix::gateway {

void MetricsFeed::publish(const Plant* plant, Broker* broker, Store* store) {
    Metrics::Window window = metrics_.take(plant != nullptr ? plant->counts() : ModuleCounts{});
    window.broker_connected = broker != nullptr && broker->connected();
    if (plant != nullptr) window.per_module = plant->figures();
    std::string json = metrics_json(window, utc_text(std::chrono::system_clock::now()));
    std::string text = metrics_prometheus(window, instance_);
    if (store != nullptr) {
        Store::Stats stats = store->stats();
        auto doc = nlohmann::ordered_json::parse(json);
        doc["store"] = store_json(stats);
        json = doc.dump();
        text += store_prometheus(stats, instance_);
    }
    if (broker != nullptr) broker->publish_metrics(json);
    // Taken only for the swap, so a reader on another thread does not wait for the rendering or
    // the broker.
    std::lock_guard lock(mutex_);
    exposition_ = std::move(text);
}

std::string MetricsFeed::exposition() const {
    std::lock_guard lock(mutex_);
    return exposition_;
}

}  // namespace tarvix::gateway
