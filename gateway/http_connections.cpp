/*
 * Keeps the list of open connections within a limit per address and a total, giving up an idle one
 * when a newcomer finds a limit reached. A connection enters through admit(), is marked as
 * answering or waiting as its requests come and go, and is taken off by leave(), by eviction or by
 * stop(). One mutex guards the list and the flags, so a connection cannot start answering halfway
 * through being chosen and shut down.
 */
#include "http_connections.h"

#include <sys/socket.h>

#include <algorithm>

namespace tarvix::gateway {

namespace {

bool same_address(const HttpConnections::Connection& c, const std::string& address) { return c.address == address; }
bool any_address(const HttpConnections::Connection&, const std::string&) { return true; }

}  // namespace

// Called with mutex_ held; the iterator is valid only until open_ changes. Returns end() when each
// counted connection is being answered.
std::vector<HttpConnections::Handle>::iterator HttpConnections::make_room(bool (*counted)(const Connection&,
                                                                                          const std::string&),
                                                                          const std::string& address) {
    // Oldest first (the order of open_), never-passed before passed, never one being answered.
    auto pick = [&](bool passed) {
        return std::find_if(open_.begin(), open_.end(), [&](const Handle& c) {
            return counted(*c, address) && !c->answering && c->passed == passed;
        });
    };
    auto victim = pick(false);
    return victim != open_.end() ? victim : pick(true);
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
    // One eviction per limit is enough, as one connection is added per call. Room made under the
    // address limit also lowers the total counted next.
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
        // The place is free at once, though the evicted thread may still hold its handle.
        open_.erase(victim);
    }
    auto connection = std::make_shared<Connection>(Connection{.socket = socket, .address = address});
    open_.push_back(connection);
    return connection;
}

void HttpConnections::answering(const Handle& connection) {
    std::lock_guard lock(mutex_);
    connection->answering = true;
}

void HttpConnections::waiting(const Handle& connection) {
    std::lock_guard lock(mutex_);
    connection->answering = false;
}

void HttpConnections::passed_gate(const Handle& connection) {
    std::lock_guard lock(mutex_);
    connection->passed = true;
}

// Does nothing for a connection already evicted or stopped. It has to run before the socket is
// closed: a listed descriptor may still be shut down here, and its number could by then belong to
// another connection.
void HttpConnections::leave(const Handle& connection) {
    std::lock_guard lock(mutex_);
    std::erase(open_, connection);
}

// Idle connections are cut off now; those being answered stay listed until they leave. Setting the
// flag under the lock means no admission can slip in afterwards.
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
