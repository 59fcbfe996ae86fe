// One HTTP listener (cpp-httplib): bounded connections and requests (http_limits.h), GET and
// HEAD only, and the protective headers on every answer. The metrics and the status page use it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tarvix::gateway {

class GuardedServer;

class HttpListener {
public:
    // Looks at a request before its route: true when it answered it (a refusal).
    using Gate = std::function<bool(const httplib::Request&, httplib::Response&)>;

    // Listens on `bind`:`port` (0: a free one) with the routes `setup` registers; methods
    // other than GET and HEAD get 405, then `gate` (if any) sees each request. Throws
    // std::runtime_error naming the address when it cannot listen.
    HttpListener(const std::string& bind, int port, const std::function<void(httplib::Server&)>& setup, Gate gate = {});
    ~HttpListener();  // stops listening and waits for the answers in progress
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    int port() const { return port_; }

private:
    std::unique_ptr<GuardedServer> server_;
    std::thread thread_;
    int port_ = 0;
};

// True for an address of 127.0.0.0/8 or ::1: only this host can reach it.
bool loopback_address(const std::string& bind);

}  // namespace tarvix::gateway
