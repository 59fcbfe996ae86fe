#include "page/http_connections.h"

#include <sys/socket.h>

#include <algorithm>

namespace tarvix::gateway {

namespace {

bool same_address(const HttpConnections::Connection& c, const std::string& address) { return c.address == address; }
bool any_address(const HttpConnections::Connection&, const std::string&) { return true; }

}  // namespace

std::vector<HttpConnections::Handle>::iterator HttpConnections::make_room(bool (*counted)(const Connection&,
                                                                                          const std::string&),
                                                                          const std::string& address) {
    auto now = std::chrono::steady_clock::now();
    // Silent past its first moments, then silent but fresh, then with a request on its way,
    // then one that passed the gate: a burst of fresh idle sockets makes room among itself
    // rather than push out a client whose request is already in the kernel.
    auto rank = [&](const Connection& c) {
        if (c.passed) return 3;
        char byte;  // a request still in the kernel is on its way too
        if (c.begun || ::recv(c.socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0) return 2;
        return now - c.admitted < fresh_ ? 1 : 0;
    };
    auto victim = open_.end();
    int lowest = 4;
    for (auto at = open_.begin(); at != open_.end(); ++at) {  // oldest first
        if (!counted(**at, address) || (*at)->answering) continue;
        if (int r = rank(**at); r < lowest) {
            victim = at;
            lowest = r;
        }
    }
    return victim;
}

HttpConnections::Handle HttpConnections::admit(int socket, const std::string& address, std::string& refusal) {
    std::lock_guard lock(mutex_);
    if (stopping_) {
        refusal = "the listener is stopping";
        return nullptr;
    }
    struct Bound {
        size_t limit;
        bool (*counted)(const Connection&, const std::string&);
        const char* what;
    };
    const Bound bounds[] = {
        {.limit = per_address_, .counted = same_address, .what = " connections from one address are open"},
        {.limit = total_, .counted = any_address, .what = " connections are open"},
    };
    for (const auto& bound : bounds) {
        size_t open =
            std::count_if(open_.begin(), open_.end(), [&](const Handle& c) { return bound.counted(*c, address); });
        if (open < bound.limit) continue;
        auto victim = make_room(bound.counted, address);
        if (victim == open_.end()) {
            refusal = "busy: " + std::to_string(bound.limit) + bound.what + " (the limit), each being answered";
            return nullptr;
        }
        // Its own thread sees the end of its stream and closes the socket.
        ::shutdown((*victim)->socket, SHUT_RDWR);
        open_.erase(victim);
    }
    auto connection = std::make_shared<Connection>(
        Connection{.socket = socket, .address = address, .admitted = std::chrono::steady_clock::now()});
    open_.push_back(connection);
    return connection;
}

void HttpConnections::begun(const Handle& connection) {
    std::lock_guard lock(mutex_);
    connection->begun = true;
}

void HttpConnections::answering(const Handle& connection) {
    std::lock_guard lock(mutex_);
    connection->answering = true;
}

void HttpConnections::waiting(const Handle& connection) {
    std::lock_guard lock(mutex_);
    connection->answering = false;
    connection->begun = false;
}

void HttpConnections::passed_gate(const Handle& connection) {
    std::lock_guard lock(mutex_);
    connection->passed = true;
}

void HttpConnections::leave(const Handle& connection) {
    std::lock_guard lock(mutex_);
    std::erase(open_, connection);
}

void HttpConnections::stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    std::erase_if(open_, [](const Handle& c) {
        if (!c->answering) ::shutdown(c->socket, SHUT_RDWR);
        return !c->answering;
    });
}

bool HttpConnections::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

}  // namespace tarvix::gateway
