#include "metrics_feed.h"

#include "payload.h"

namespace tarvix::gateway {

void MetricsFeed::publish(const Plant& plant, Broker& broker) {
    Metrics::Window window = metrics_.take(plant.counts());
    window.broker_connected = broker.connected();
    window.per_module = plant.figures();
    broker.publish_metrics(metrics_json(window, utc_text(std::chrono::system_clock::now())));
    std::string text = metrics_prometheus(window, instance_);
    std::lock_guard lock(mutex_);
    exposition_ = std::move(text);
}

std::string MetricsFeed::exposition() const {
    std::lock_guard lock(mutex_);
    return exposition_;
}

}  // namespace tarvix::gateway
