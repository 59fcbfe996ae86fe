// Publishes the metrics window by window: the retained JSON on the broker and the
// Prometheus text the HTTP endpoint serves.
#pragma once

#include <mutex>
#include <string>

#include "link/broker.h"
#include "core/metrics.h"
#include "core/plant.h"
#include "store/store.h"

namespace tarvix::gateway {

class MetricsFeed {
public:
    MetricsFeed(Metrics& metrics, std::string instance) : metrics_(metrics), instance_(std::move(instance)) {}

    // Closes a window: the plant's (none on a standby), the JSON broker link's and the
    // store's (each when there is one) figures with the counters.
    void publish(const Plant* plant, Broker* broker, Store* store);
    // The latest Prometheus text (any thread).
    std::string exposition() const;

private:
    Metrics& metrics_;
    std::string instance_;
    mutable std::mutex mutex_;
    std::string exposition_;
};

}  // namespace tarvix::gateway
