/*
 * Serves text from a caller's function over HTTP, on a listener opened for it or as a route on
 * another server.
 */
#include "page/http_metrics.h"

#include <httplib.h>

namespace tarvix::gateway {

void add_metrics_route(httplib::Server& server, const std::string& path, std::function<std::string()> body) {
    // The route keeps its own copy of body and calls it anew for each GET, on the thread answering
    // that connection.
    server.Get(path, [body](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_content(body(), "text/plain; version=0.0.4; charset=utf-8");
    });
}

MetricsServer::MetricsServer(const std::string& bind, int port, std::function<std::string()> body) {
    listener_ = std::make_unique<HttpListener>(bind, port, [&](httplib::Server& server) {
        add_metrics_route(server, "/metrics", body);
        add_metrics_route(server, "/", body);
    });
}

}  // namespace tarvix::gateway
