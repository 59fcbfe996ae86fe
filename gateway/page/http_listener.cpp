#include "page/http_listener.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include <httplib.h>

#include "page/http_answers.h"
#include "page/http_guarded_server.h"

namespace tarvix::gateway {

namespace {

constexpr size_t kMaxBody = 1024;  // GET carries none

}  // namespace

bool loopback_address(const std::string& bind) {
    in_addr v4{};
    if (inet_pton(AF_INET, bind.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, bind.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

HttpListener::HttpListener(const std::string& bind, int port, const std::function<void(httplib::Server&)>& setup,
                           Gate gate)
    : server_(std::make_unique<GuardedServer>(kHttpLimits)) {
    in_addr v4{};
    in6_addr v6{};
    bool v6_address = inet_pton(AF_INET6, bind.c_str(), &v6) == 1;
    if (inet_pton(AF_INET, bind.c_str(), &v4) != 1 && !v6_address)
        throw std::runtime_error("not a numeric IPv4 or IPv6 address: " + bind);
    GuardedServer& server = *server_;
    if (v6_address) server.set_address_family(AF_INET6);
    server.set_payload_max_length(kMaxBody);
    server.set_default_headers(protective_headers());
    // Nothing here changes anything: every other method is refused before any route.
    server.set_pre_routing_handler(
        [gate = std::move(gate)](const httplib::Request& request, httplib::Response& response) {
            if (request.method != "GET" && request.method != "HEAD") {
                response.status = 405;
                response.set_header("Allow", "GET, HEAD");
                response.set_content("only GET and HEAD are served here\n", "text/plain; charset=utf-8");
                return httplib::Server::HandlerResponse::Handled;
            }
            // Brotli at the library's quality costs about 300 ms of CPU for a thousand modules'
            // answer, gzip a hundredth of it for a third more bytes: answers are offered gzip only.
            // (The server's request object is not const; only the handler's view of it is.)
            auto& headers = const_cast<httplib::Headers&>(request.headers);
            for (auto [at, end] = headers.equal_range("Accept-Encoding"); at != end; ++at)
                at->second = at->second.find("gzip") != std::string::npos ? "gzip" : "identity";
            if (gate && gate(request, response)) return httplib::Server::HandlerResponse::Handled;
            GuardedServer::passed_gate();
            return httplib::Server::HandlerResponse::Unhandled;
        });
    setup(server);
    if (port == 0) port_ = server.bind_to_any_port(bind);
    else port_ = server.bind_to_port(bind, port) ? port : -1;
    if (port_ <= 0)
        throw std::runtime_error("cannot listen on " + bind + ":" + std::to_string(port) + ": " + std::strerror(errno));
    server.deepen_backlog();
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is only heard once the loop runs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpListener::~HttpListener() {
    server_->stop_connections();
    server_->stop();
    thread_.join();
}

}  // namespace tarvix::gateway
