// The Prometheus text exposition over HTTP on a listener of its own (`--metrics-port`):
// GET /metrics (and /, as before) answer the latest window's text.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "page/http_listener.h"

namespace tarvix::gateway {

class MetricsServer {
public:
    // Listens on `bind`:`port` (0: a free one); throws std::runtime_error.
    MetricsServer(const std::string& bind, int port, std::function<std::string()> body);
    int port() const { return listener_->port(); }

private:
    std::unique_ptr<HttpListener> listener_;
};

// Registers GET /metrics on `server` (shared with the status page's listener).
void add_metrics_route(httplib::Server& server, const std::string& path, std::function<std::string()> body);

}  // namespace tarvix::gateway
