// The gateway's status page (`--http-port`): the page itself, its scripts and styles
// (embedded at build time), its JSON endpoints, /metrics, and the access check.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "page/http_listener.h"
#include "page/live_view.h"
#include "page/page_api.h"

namespace tarvix::gateway {

struct PageSources {
    LiveView& live;
    HistorySource& history;
    std::function<PageFacts()> facts;
    // Runs a job on a module between its polls; false when the module is not served or busy.
    std::function<bool(const std::string& module, std::function<void(uint32_t handle)> job)> run_job;
    std::function<std::string()> metrics;  // the Prometheus text
};

class StatusPage {
public:
    // Listens on `bind`:`port`; with a non-empty `token` every request must carry it.
    // Throws std::runtime_error when it cannot listen.
    StatusPage(const std::string& bind, int port, std::string token, PageSources sources);
    ~StatusPage();
    int port() const { return listener_->port(); }

private:
    struct Routes;
    std::unique_ptr<Routes> routes_;
    std::unique_ptr<HttpListener> listener_;
};

// Reads the page's access token: the first line of `path`, 16 to 4096 printable
// characters. Throws std::runtime_error naming the file (never the token) and the limit.
std::string read_token(const std::string& path);

}  // namespace tarvix::gateway
