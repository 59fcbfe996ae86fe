#include "listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace tarvix::sim {
namespace {

// After the process ran out of descriptors, accepting waits this long.
constexpr auto kDescriptorBackoff = std::chrono::milliseconds(100);
constexpr int kListenQueue = 128;
// How long a newcomer to a full table waits for a client to come between requests.
constexpr auto kRoomWait = std::chrono::milliseconds(200);

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool ClientLink::next_request() {
    // Between requests the client may give its place to a newcomer.
    int busy = Busy;
    state_.compare_exchange_strong(busy, Idle);
    long idle = owner_->idle_timeout_ms_.load();
    if (!owner_->wait_readable(fd_, idle > 0 ? std::chrono::milliseconds(idle) : Listener::kForever)) return false;
    int idle_state = Idle;
    if (!state_.compare_exchange_strong(idle_state, Busy)) return false;  // it was made to leave meanwhile
    // Idle time counts from the start of the last request, an order the client itself sees.
    idle_since_ = now_ns();
    spoke_ = true;
    return true;
}

Listener::Listener(Serve serve) : serve_(std::move(serve)) {}

Listener::~Listener() { stop(); }

void Listener::set_limits(const ListenerLimits& limits) {
    max_clients_ = limits.max_clients;
    idle_timeout_ms_ = static_cast<long>(limits.idle_timeout.count());
    send_timeout_ms_ = static_cast<long>(limits.send_timeout.count());
}

uint16_t Listener::start(const std::string& bind, uint16_t port) {
    stopping_ = false;
    if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto fail = [this](const std::string& why) {
        for (int* fd : {&listen_fd_, &wake_[0], &wake_[1]}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
        throw std::runtime_error(why);
    };
    if (listen_fd_ < 0) fail("socket: " + std::string(std::strerror(errno)));
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, bind.c_str(), &addr.sin_addr) != 1) fail("not an IPv4 address: " + bind);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_fd_, kListenQueue) != 0)
        fail("cannot listen on " + bind + ":" + std::to_string(port) + ": " + std::strerror(errno));
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
    return port_;
}

void Listener::stop() {
    if (!acceptor_.joinable()) return;
    stopping_ = true;
    (void)!write(wake_[1], "x", 1);
    acceptor_.join();
    reap(true);
    for (int* fd : {&listen_fd_, &wake_[0], &wake_[1]}) {
        close(*fd);
        *fd = -1;
    }
}

bool Listener::wait_readable(int fd, std::chrono::milliseconds timeout) const {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int ms = timeout == kForever ? -1 : static_cast<int>(std::max<long>(timeout.count(), 0));
    for (;;) {
        int n = poll(p, 2, ms);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && p[1].revents == 0 && !stopping_;
    }
}

bool Listener::pause(std::chrono::milliseconds delay) const {
    pollfd p{wake_[0], POLLIN, 0};
    return poll(&p, 1, static_cast<int>(delay.count())) == 0 && !stopping_;
}

void Listener::reap(bool all) {
    std::lock_guard lock(clients_mutex_);
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (all || (*it)->done_) {
            (*it)->thread_.join();
            close((*it)->fd_);
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

void Listener::accept_loop() {
    while (!stopping_) {
        // Finished clients go on every pass, busy or not, and at least once a second.
        reap(false);
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, 1000) <= 0 || p[1].revents != 0 || p[0].revents == 0) continue;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            admit(fd);
        } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Out of descriptors or memory: wait for clients to leave instead of spinning.
            pause(kDescriptorBackoff);
        }
    }
}

bool Listener::make_room() {
    std::lock_guard lock(clients_mutex_);
    // A client that has said nothing since it came gives way first, the newest of
    // them (a long-standing connection stays); then the one idle longest.
    auto rank = [](const ClientLink& c) {
        bool spoke = c.spoke_.load();
        int64_t since = c.idle_since_.load();
        return std::pair(spoke, spoke ? since : -since);
    };
    ClientLink* oldest = nullptr;
    for (auto& c : clients_)
        if (!c->done_ && c->state_.load() == ClientLink::Idle && (oldest == nullptr || rank(*c) < rank(*oldest)))
            oldest = c.get();
    int idle = ClientLink::Idle;
    if (oldest == nullptr || !oldest->state_.compare_exchange_strong(idle, ClientLink::Evicted)) return false;
    // Its thread sees the end of the link and leaves; the descriptor is closed when it is reaped.
    shutdown(oldest->fd_, SHUT_RDWR);
    return true;
}

void Listener::admit(int fd) {
    ++accepted_;
    unsigned cap = max_clients_.load();
    if (cap != 0 && active_.load() >= cap) {
        // A client that has just answered is back between requests in a moment;
        // only a table busy for longer turns the newcomer away.
        auto give_up = std::chrono::steady_clock::now() + kRoomWait;
        while (!make_room()) {
            if (active_.load() < cap) break;
            if (std::chrono::steady_clock::now() >= give_up || !pause(std::chrono::milliseconds(5))) {
                close(fd);
                return;
            }
        }
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (long ms = send_timeout_ms_.load(); ms > 0) {
        timeval send_timeout{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
    }
    auto client = std::make_unique<ClientLink>();
    client->owner_ = this;
    client->fd_ = fd;
    client->idle_since_ = now_ns();
    ClientLink& c = *client;
    std::lock_guard lock(clients_mutex_);
    ++active_;
    try {
        c.thread_ = std::thread([this, &c] {
            serve_(c);
            // Our own end only: whoever reaps the thread closes the descriptor.
            shutdown(c.fd_, SHUT_RDWR);
            --active_;
            c.done_ = true;
        });
    } catch (const std::system_error&) {
        // No thread for this client: it alone is turned away.
        --active_;
        close(fd);
        return;
    }
    clients_.push_back(std::move(client));
}

}  // namespace tarvix::sim
