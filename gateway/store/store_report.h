// The store's figures as the metrics topic's JSON, as Prometheus text and as --store-info prints them.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "store/store.h"

namespace tarvix::gateway {

nlohmann::ordered_json store_json(const Store::Stats& stats);
std::string store_prometheus(const Store::Stats& stats, const std::string& instance);
std::string store_text(const std::string& path, const Store::Stats& stats);

}  // namespace tarvix::gateway
