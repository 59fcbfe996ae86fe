// The connections an HTTP listener holds, bounded in total and per client address. At a
// bound the newcomer is let in and a connection still waiting for (or reading) a request is
// closed for it: the oldest of those that never passed the gate and stayed silent past their
// first moments, else of those silent still in them, else of those whose request is on its
// way, else of the rest. Idle or dripping
// sockets, even from the newcomer's own address, never lock a client out, and a client whose
// request is on its way outlasts a burst of idle ones. Only when every connection at the
// bound is being answered is the newcomer refused.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarvix::gateway {

class HttpConnections {
public:
    struct Connection {
        int socket;
        std::string address;
        std::chrono::steady_clock::time_point admitted;
        bool begun = false;      // a request's first byte is in
        bool answering = false;  // its request head is in: it is no longer pushed out
        bool passed = false;     // a request of it passed the gate
    };
    using Handle = std::shared_ptr<Connection>;

    // `fresh`: how long a connection that sent nothing yet counts as a client about to send.
    HttpConnections(size_t total, size_t per_address, std::chrono::milliseconds fresh)
        : total_(total), per_address_(per_address), fresh_(fresh) {}

    // The newcomer's entry, or null with `refusal` naming the bound.
    Handle admit(int socket, const std::string& address, std::string& refusal);
    void begun(const Handle& connection);      // a request's first byte is in
    void answering(const Handle& connection);  // its request head is in
    void waiting(const Handle& connection);    // its answer is out
    void passed_gate(const Handle& connection);
    void leave(const Handle& connection);  // before its socket is closed
    // Refuses newcomers and closes every connection waiting for a request; those being
    // answered end after their answer.
    void stop();
    bool stopping() const;

private:
    // The connection to close for a newcomer among those `counted`, or end().
    std::vector<Handle>::iterator make_room(bool (*counted)(const Connection&, const std::string&),
                                            const std::string& address);

    const size_t total_, per_address_;
    const std::chrono::milliseconds fresh_;
    mutable std::mutex mutex_;
    std::vector<Handle> open_;  // in order of arrival; a pushed-out one leaves it at once
    bool stopping_ = false;
};

}  // namespace tarvix::gateway
