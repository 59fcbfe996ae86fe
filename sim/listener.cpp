#include "listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tarvix::sim {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
constexpr auto kNever = Clock::time_point::max();

// After the process ran out of descriptors, accepting waits this long.
constexpr auto kDescriptorBackoff = milliseconds(100);
constexpr int kListenQueue = 128;
// How long a newcomer to a full table waits for a client to come between requests.
constexpr auto kRoomWait = milliseconds(200);
constexpr size_t kHeader = 7;            // transaction, protocol, length, unit
constexpr unsigned kShortestLength = 2;  // the header's length field: unit byte and at least a function code
constexpr unsigned kLongestLength = 254;
constexpr size_t kMostUntaken = 64 * 1024;  // answer bytes a client may leave untaken before it is closed
constexpr int kEventsPerWait = 256;
constexpr int kAcceptsPerEvent = 64;  // then the other sockets get their turn

milliseconds ms_of(const std::atomic<long>& value) { return milliseconds(value.load()); }

Clock::time_point after(Clock::time_point from, milliseconds span) {
    return span.count() > 0 ? from + span : kNever;
}

}  // namespace

// The process's one loop: every listening socket and every client of every listener, one thread.
// Its state is touched under `mutex_` only: by the loop between waits, and by start() and stop().
class EventLoop {
public:
    static EventLoop& shared() {
        // Never destroyed: the thread serves for the life of the process.
        static EventLoop* loop = new EventLoop();
        return *loop;
    }

    void add(Listener& owner, int fd) {
        std::lock_guard lock(mutex_);
        auto l = std::make_unique<Listening>();
        l->id = ++last_id_;
        l->owner = &owner;
        l->fd = fd;
        owner.id_ = l->id;
        watch(EPOLL_CTL_ADD, fd, l->id, EPOLLIN);
        listeners_.emplace(l->id, std::move(l));
    }

    void remove(Listener& owner) {
        std::lock_guard lock(mutex_);
        auto it = listeners_.find(owner.id_);
        owner.id_ = 0;
        if (it == listeners_.end()) return;
        Listening& l = *it->second;
        while (!l.clients.empty()) close_client(**l.clients.begin());
        for (const Waiting& w : l.waiting) close(w.fd);
        close(l.fd);
        waiting_.erase(l.id);
        listeners_.erase(it);
    }

private:
    struct Listening;

    struct Client {
        enum class State { Idle, Reading, Answering };
        uint64_t id = 0;
        Listening* listening = nullptr;
        int fd = -1;
        State state = State::Idle;
        bool spoke = false;                    // has sent a request
        Clock::time_point idle_since;          // accepted or last request started: how eviction ranks it
        Clock::time_point waiting_since;       // between requests since
        Clock::time_point request_since;       // first byte of the request in hand
        Clock::time_point blocked_since = kNever;  // its answer has waited for room in the socket since
        Clock::time_point armed = kNever;      // the time of its entry in the timer queue
        milliseconds idle{0}, send{0}, request{0};
        uint32_t interest = 0;
        std::vector<uint8_t> in;
        std::deque<Answer::Piece> pieces;
        Clock::time_point piece_due = kNever;
        bool close_after = false;
        std::vector<uint8_t> out;
        size_t out_sent = 0;
    };

    struct Waiting {
        int fd;
        Clock::time_point give_up;
    };

    struct Listening {
        uint64_t id = 0;
        Listener* owner = nullptr;
        int fd = -1;
        std::unordered_set<Client*> clients;
        std::deque<Waiting> waiting;  // newcomers to a full table, oldest first
        Clock::time_point resume = kNever;  // accepting paused for want of descriptors until then
    };

    struct Timer {
        Clock::time_point at;
        uint64_t id;
        bool operator>(const Timer& other) const { return at > other.at; }
    };

    EventLoop() {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) throw std::runtime_error("epoll: " + std::string(std::strerror(errno)));
        std::thread([this] { run(); }).detach();
    }

    void watch(int op, int fd, uint64_t id, uint32_t events) {
        epoll_event e{};
        e.events = events;
        e.data.u64 = id;
        epoll_ctl(epoll_, op, fd, &e);
    }

    void run() {
        epoll_event events[kEventsPerWait];
        for (;;) {
            int wait_ms = -1;
            {
                std::lock_guard lock(mutex_);
                if (!timers_.empty()) {
                    auto left = std::chrono::ceil<milliseconds>(timers_.top().at - Clock::now());
                    wait_ms = static_cast<int>(std::clamp<long>(left.count(), 0, 60000));
                }
            }
            int n = epoll_wait(epoll_, events, kEventsPerWait, wait_ms);
            std::lock_guard lock(mutex_);
            for (int i = 0; i < n; ++i) dispatch(events[i].data.u64, events[i].events);
            run_timers();
            // A newcomer to a full table takes the first place that came free in this pass.
            for (auto it = waiting_.begin(); it != waiting_.end();) {
                auto l = listeners_.find(*it);
                if (l != listeners_.end()) place_waiting(*l->second);
                it = l == listeners_.end() || l->second->waiting.empty() ? waiting_.erase(it) : std::next(it);
            }
        }
    }

    void dispatch(uint64_t id, uint32_t events) {
        if (auto c = clients_.find(id); c != clients_.end()) {
            Client& client = *c->second;
            // Gone both ways (reported whatever the interest): nothing more can be said to it.
            if ((events & (EPOLLHUP | EPOLLERR)) != 0) return close_client(client);
            if ((events & EPOLLOUT) != 0 && !flush(client)) return;
            if ((events & EPOLLIN) != 0 && client.state != Client::State::Answering) return receive(client);
            return settle(client);
        }
        if (auto l = listeners_.find(id); l != listeners_.end()) accept_from(*l->second);
    }

    void arm(Clock::time_point at, uint64_t id) { timers_.push(Timer{at, id}); }

    // The next moment the client's state needs a look; at most one queue entry per client waits for
    // a later moment, so a busy client does not fill the queue with idle deadlines.
    void arm(Client& c) {
        Clock::time_point next = kNever;
        switch (c.state) {
            case Client::State::Idle: next = after(c.waiting_since, c.idle); break;
            case Client::State::Reading: next = after(c.request_since, c.request); break;
            case Client::State::Answering: next = c.piece_due; break;
        }
        if (c.blocked_since != kNever) next = std::min(next, after(c.blocked_since, c.send));
        if (next == kNever || next >= c.armed) return;
        c.armed = next;
        arm(next, c.id);
    }

    void run_timers() {
        auto now = Clock::now();
        while (!timers_.empty() && timers_.top().at <= now) {
            Timer t = timers_.top();
            timers_.pop();
            if (auto c = clients_.find(t.id); c != clients_.end()) {
                Client& client = *c->second;
                if (t.at != client.armed) continue;  // superseded by an earlier entry
                client.armed = kNever;
                on_time(client, now);
            } else if (auto l = listeners_.find(t.id); l != listeners_.end()) {
                Listening& listening = *l->second;
                if (listening.resume != kNever && listening.resume <= now) {
                    listening.resume = kNever;
                    watch(EPOLL_CTL_MOD, listening.fd, listening.id, EPOLLIN);
                }
                place_waiting(listening);
            }
        }
    }

    void on_time(Client& c, Clock::time_point now) {
        if (c.blocked_since != kNever && after(c.blocked_since, c.send) <= now) return close_client(c);
        switch (c.state) {
            case Client::State::Idle:
                if (after(c.waiting_since, c.idle) <= now) return close_client(c);
                break;
            case Client::State::Reading:
                if (after(c.request_since, c.request) <= now) return close_client(c);
                break;
            case Client::State::Answering:
                if (c.piece_due <= now) return pump(c);
                break;
        }
        arm(c);
    }

    // ---- Accepting ----

    void accept_from(Listening& l) {
        for (int i = 0; i < kAcceptsPerEvent; ++i) {
            int fd = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Out of descriptors or memory: wait for clients to leave instead of spinning.
                    l.resume = Clock::now() + kDescriptorBackoff;
                    watch(EPOLL_CTL_MOD, l.fd, l.id, 0);
                    arm(l.resume, l.id);
                }
                return;
            }
            ++l.owner->accepted_;
            l.waiting.push_back(Waiting{fd, Clock::now() + kRoomWait});
            place_waiting(l);
            if (!l.waiting.empty()) {
                waiting_.insert(l.id);
                arm(l.waiting.front().give_up, l.id);
            }
        }
    }

    void place_waiting(Listening& l) {
        auto now = Clock::now();
        while (!l.waiting.empty()) {
            Waiting w = l.waiting.front();
            unsigned cap = l.owner->max_clients_.load();
            if (cap != 0 && l.clients.size() >= cap && !make_room(l)) {
                if (now < w.give_up) return;
                close(w.fd);  // every client stayed busy: this newcomer is turned away
            } else {
                admit(l, w.fd, now);
            }
            l.waiting.pop_front();
        }
    }

    // Closes a client between requests to make room (see ListenerLimits); false when every client is busy.
    bool make_room(Listening& l) {
        // A client that has said nothing since it came gives way first, the newest of
        // them (a long-standing connection stays); then the one idle longest.
        auto rank = [](const Client& c) {
            auto since = c.idle_since.time_since_epoch().count();
            return std::pair(c.spoke, c.spoke ? since : -since);
        };
        Client* chosen = nullptr;
        for (Client* c : l.clients)
            if (c->state == Client::State::Idle && (chosen == nullptr || rank(*c) < rank(*chosen))) chosen = c;
        if (chosen == nullptr) return false;
        close_client(*chosen);
        return true;
    }

    void admit(Listening& l, int fd, Clock::time_point now) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Client>();
        c->id = ++last_id_;
        c->listening = &l;
        c->fd = fd;
        c->idle_since = c->waiting_since = now;
        c->idle = ms_of(l.owner->idle_timeout_ms_);
        c->send = ms_of(l.owner->send_timeout_ms_);
        c->request = ms_of(l.owner->request_timeout_ms_);
        c->interest = EPOLLIN;
        watch(EPOLL_CTL_ADD, fd, c->id, EPOLLIN);
        l.clients.insert(c.get());
        Client& client = *c;
        clients_.emplace(c->id, std::move(c));
        arm(client);
    }

    void close_client(Client& c) {
        close(c.fd);  // also leaves the epoll set
        c.listening->clients.erase(&c);
        clients_.erase(c.id);
    }

    // ---- Serving ----

    // Reads what the request in hand still lacks, never past it: the next request waits in the
    // socket until this one is answered.
    void receive(Client& c) {
        for (;;) {
            size_t want = kHeader - std::min(c.in.size(), kHeader);
            if (want == 0) want = kHeader - 1 + (c.in[4] << 8 | c.in[5]) - c.in.size();
            uint8_t buffer[kHeader + kLongestLength];
            ssize_t n = recv(c.fd, buffer, want, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return close_client(c);
            auto now = Clock::now();
            if (c.state == Client::State::Idle) {
                c.state = Client::State::Reading;
                // Idle time counts from the start of the last request, an order the client itself sees.
                c.request_since = c.idle_since = now;
                c.spoke = true;
            }
            c.in.insert(c.in.end(), buffer, buffer + n);
            if (c.in.size() < kHeader) continue;
            unsigned length = c.in[4] << 8 | c.in[5];
            if (length < kShortestLength || length > kLongestLength) return close_client(c);  // not Modbus/TCP
            if (c.in.size() < kHeader - 1 + length) continue;
            Answer answer;
            try {
                answer = c.listening->owner->serve_(c.in.data(), c.in.size());
            } catch (...) {
                return close_client(c);
            }
            c.in.clear();
            c.state = Client::State::Answering;
            c.pieces.assign(std::make_move_iterator(answer.pieces.begin()),
                            std::make_move_iterator(answer.pieces.end()));
            c.close_after = answer.close;
            c.piece_due = c.pieces.empty() ? kNever : now + c.pieces.front().delay;
            return pump(c);
        }
        settle(c);
    }

    // Moves the answer's pieces that are due to the socket; once all are out the client is between
    // requests again (or closed, when the answer says so).
    void pump(Client& c) {
        auto now = Clock::now();
        while (!c.pieces.empty() && c.piece_due <= now) {
            Answer::Piece& piece = c.pieces.front();
            c.out.insert(c.out.end(), piece.bytes.begin(), piece.bytes.end());
            c.pieces.pop_front();
            c.piece_due = c.pieces.empty() ? kNever : now + c.pieces.front().delay;
        }
        if (c.out.size() - c.out_sent > kMostUntaken) return close_client(c);
        if (!flush(c)) return;
        settle(c);
    }

    // Sends what the socket takes; false when the client was closed.
    bool flush(Client& c) {
        while (c.out_sent < c.out.size()) {
            ssize_t n = send(c.fd, c.out.data() + c.out_sent, c.out.size() - c.out_sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                c.out_sent += static_cast<size_t>(n);
                c.blocked_since = kNever;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (c.blocked_since == kNever) c.blocked_since = Clock::now();
                return true;
            }
            close_client(c);
            return false;
        }
        c.out.clear();
        c.out_sent = 0;
        c.blocked_since = kNever;
        return true;
    }

    // After any step: an answer wholly out ends the request; then the socket interest and the timer follow the state.
    void settle(Client& c) {
        if (c.state == Client::State::Answering && c.pieces.empty() && c.out.empty()) {
            if (c.close_after) return close_client(c);
            c.state = Client::State::Idle;
            c.waiting_since = Clock::now();
        }
        uint32_t want = (c.state != Client::State::Answering ? EPOLLIN : 0u) | (c.out.empty() ? 0u : EPOLLOUT);
        if (want != c.interest) {
            c.interest = want;
            watch(EPOLL_CTL_MOD, c.fd, c.id, want);
        }
        arm(c);
    }

    std::mutex mutex_;
    int epoll_ = -1;
    uint64_t last_id_ = 0;
    std::unordered_map<uint64_t, std::unique_ptr<Client>> clients_;
    std::unordered_map<uint64_t, std::unique_ptr<Listening>> listeners_;
    std::unordered_set<uint64_t> waiting_;  // listeners with newcomers waiting for room
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;
};

// The loop (and its one descriptor) comes with the first listener, not with its first start.
Listener::Listener(Serve serve) : serve_(std::move(serve)) { (void)EventLoop::shared(); }

Listener::~Listener() { stop(); }

void Listener::set_limits(const ListenerLimits& limits) {
    max_clients_ = limits.max_clients;
    idle_timeout_ms_ = static_cast<long>(limits.idle_timeout.count());
    send_timeout_ms_ = static_cast<long>(limits.send_timeout.count());
    request_timeout_ms_ = static_cast<long>(limits.request_timeout.count());
}

uint16_t Listener::start(const std::string& bind, uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    auto fail = [&fd](const std::string& why) {
        if (fd >= 0) close(fd);
        throw std::runtime_error(why);
    };
    if (fd < 0) fail("socket: " + std::string(std::strerror(errno)));
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, bind.c_str(), &addr.sin_addr) != 1) fail("not an IPv4 address: " + bind);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, kListenQueue) != 0)
        fail("cannot listen on " + bind + ":" + std::to_string(port) + ": " + std::strerror(errno));
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    EventLoop::shared().add(*this, fd);
    return port_;
}

void Listener::stop() {
    if (id_ != 0) EventLoop::shared().remove(*this);
}

}  // namespace tarvix::sim
