// The accepting side every simulated peer shares, event-driven: one loop thread of the process
// serves every listening socket and every client of every listener (so one process can play
// thousands of modules), with a cap on clients at once, an idle time-out, a time-out for a request
// to arrive whole and one for a client to take its answer. A client's requests are Modbus/TCP
// frames (a 7-byte header whose length field counts the unit byte and the PDU, 2-254): the
// listener frames them and hands each whole one to the owner's serve function, which says what to
// send back, when, and whether to close. The next request of a client is read once its answer is out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarvix::sim {

struct ListenerLimits {
    // At most this many clients at once (0: no cap). A newcomer beyond it takes
    // the place of a client between requests: the newest of those that have sent
    // nothing yet, else the one idle longest. While every client is in the
    // middle of a request, the newcomer is closed (after a short wait for one to finish).
    unsigned max_clients = 0;
    std::chrono::milliseconds idle_timeout{0};     // a client silent this long between requests is closed (0: never)
    std::chrono::milliseconds send_timeout{0};     // a client that takes no answer bytes this long is closed (0: never)
    std::chrono::milliseconds request_timeout{0};  // a request must arrive whole this soon after its first byte (0: never)
};

// What to send for one request: pieces in order, each after its delay from the one before.
struct Answer {
    struct Piece {
        std::vector<uint8_t> bytes;
        std::chrono::milliseconds delay{0};
    };
    std::vector<Piece> pieces;
    bool close = false;  // close the link once the pieces are out
};

class Listener {
public:
    // Called on the loop thread with one whole request frame (header included); must not block.
    using Serve = std::function<Answer(const uint8_t* frame, size_t length)>;

    explicit Listener(Serve serve);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Limits apply to connections accepted after the call.
    void set_limits(const ListenerLimits& limits);
    // Listens on `bind`:`port` (port 0: an ephemeral one) and returns the port; throws std::runtime_error.
    uint16_t start(const std::string& bind, uint16_t port);
    // Closes the listening socket and every client; no serve call is in progress or follows once it returns.
    void stop();
    uint16_t port() const { return port_; }
    unsigned accepted() const { return accepted_.load(); }

private:
    friend class EventLoop;
    Serve serve_;
    uint64_t id_ = 0;  // the loop's name for this listener while it listens; 0: not listening
    uint16_t port_ = 0;
    std::atomic<unsigned> accepted_{0};
    std::atomic<unsigned> max_clients_{0};
    std::atomic<long> idle_timeout_ms_{0};
    std::atomic<long> send_timeout_ms_{0};
    std::atomic<long> request_timeout_ms_{0};
};

}  // namespace tarvix::sim
