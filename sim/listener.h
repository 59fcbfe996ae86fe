// The accepting side every simulated peer shares: the accept loop, one thread
// per client, a wake pipe that cuts every wait short on stop(), a cap on
// clients at once, an idle time-out, and the reaping of finished clients.
// What a client is served is the owner's business (the serve function).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tarvix::sim {

struct ListenerLimits {
    // At most this many clients at once (0: no cap). A newcomer beyond it takes
    // the place of a client between requests: the newest of those that have sent
    // nothing yet, else the one idle longest. While every client is in the
    // middle of a request, the newcomer is closed at once.
    unsigned max_clients = 0;
    std::chrono::milliseconds idle_timeout{0};  // a client silent this long is closed (0: never)
    std::chrono::milliseconds send_timeout{0};  // a blocking send gives up after this (0: never)
};

class Listener;

// One accepted client, as its serving thread sees it.
class ClientLink {
public:
    int fd() const { return fd_; }
    // Ends the request in hand (if any) and waits for the next one to start:
    // false when the client left, stayed silent past the idle time-out, gave
    // its place to a newcomer, or the listener stops.
    bool next_request();

private:
    friend class Listener;
    enum State : int { Idle, Busy, Evicted };
    Listener* owner_ = nullptr;
    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<int> state_{Idle};
    std::atomic<int64_t> idle_since_{0};  // accepted or last request started: steady clock, nanoseconds
    std::atomic<bool> spoke_{false};      // has sent a request
};

class Listener {
public:
    using Serve = std::function<void(ClientLink&)>;
    static constexpr std::chrono::milliseconds kForever{-1};

    explicit Listener(Serve serve);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Limits apply to connections accepted after the call.
    void set_limits(const ListenerLimits& limits);
    // Listens on `bind`:`port` (port 0: an ephemeral one) and returns the port; throws std::runtime_error.
    uint16_t start(const std::string& bind, uint16_t port);
    // Wakes every wait, joins every client thread, closes every descriptor.
    void stop();
    uint16_t port() const { return port_; }
    unsigned accepted() const { return accepted_.load(); }
    bool stopping() const { return stopping_.load(); }

    // Waits up to `timeout` (kForever: no limit) for `fd` to become readable;
    // false on time-out or stop.
    bool wait_readable(int fd, std::chrono::milliseconds timeout) const;
    // Sleeps for `delay`; false when stop() cut it short.
    bool pause(std::chrono::milliseconds delay) const;

private:
    friend class ClientLink;
    void accept_loop();
    void admit(int fd);
    // Closes a client between requests to make room (see ListenerLimits); false when every client is busy.
    bool make_room();
    void reap(bool all);

    Serve serve_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};  // readable once stop() is called: every wait includes it
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned> accepted_{0};
    std::atomic<unsigned> active_{0};
    std::atomic<unsigned> max_clients_{0};
    std::atomic<long> idle_timeout_ms_{0};
    std::atomic<long> send_timeout_ms_{0};
    std::thread acceptor_;
    std::mutex clients_mutex_;
    std::list<std::unique_ptr<ClientLink>> clients_;
};

}  // namespace tarvix::sim
