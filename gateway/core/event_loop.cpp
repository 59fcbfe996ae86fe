/*
 * Runs clients' wake() calls one after another on a single thread, driven by epoll. Other threads
 * put a client in a queue under mutex_ and write to an eventfd. The loop thread comes back from
 * epoll_wait, serves the ready descriptors, then takes the queues over and handles adds, notices,
 * removals and due timers in that order. clients_, by_id_ and timers_ are touched on the loop
 * thread alone and so need no lock, which is why wake_at() and watch() belong inside wake().
 */
#include "core/event_loop.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace tarvix::gateway {
namespace {

constexpr int kEventsPerWait = 256;
// epoll_wait counts in whole milliseconds, rounded up: a timer is never woken early, and at
// most a millisecond late.

uint32_t epoll_bits(short poll_events) {
    uint32_t bits = 0;
    if ((poll_events & POLLIN) != 0) bits |= EPOLLIN;
    if ((poll_events & POLLOUT) != 0) bits |= EPOLLOUT;
    return bits;
}

}  // namespace

EventLoop::EventLoop() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    notice_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || notice_fd_ < 0) {
        if (epoll_ >= 0) close(epoll_);
        if (notice_fd_ >= 0) close(notice_fd_);
        throw std::runtime_error("cannot make an event loop: the kernel refused epoll or eventfd");
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = 0;  // the notices; clients count from 1
    // Registered without EPOLLONESHOT, so the notice descriptor stays armed for the loop's whole
    // life.
    epoll_ctl(epoll_, EPOLL_CTL_ADD, notice_fd_, &event);
    thread_ = std::thread([this] { run(); });
}

EventLoop::~EventLoop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    uint64_t one = 1;
    (void)!write(notice_fd_, &one, sizeof one);
    // Both descriptors are closed after the join, because the thread may still be waiting on them.
    thread_.join();
    close(notice_fd_);
    close(epoll_);
}

void EventLoop::add(Client* client) {
    {
        std::lock_guard lock(mutex_);
        adds_.push_back(client);
    }
    uint64_t one = 1;
    (void)!write(notice_fd_, &one, sizeof one);
}

void EventLoop::notify(Client* client) {
    {
        std::lock_guard lock(mutex_);
        notices_.push_back(client);
    }
    uint64_t one = 1;
    (void)!write(notice_fd_, &one, sizeof one);
}

void EventLoop::remove(Client* client) {
    std::unique_lock lock(mutex_);
    removes_.push_back(client);
    // Tickets are given in queue order under the same lock, so once removals_done_ reaches this
    // one, this request has been handled: with ticket 5 and 3 done, two more must finish.
    uint64_t ticket = ++removals_asked_;
    uint64_t one = 1;
    (void)!write(notice_fd_, &one, sizeof one);
    removed_.wait(lock, [&] { return removals_done_ >= ticket; });
}

void EventLoop::wake_at(Client* client, Clock::time_point when) {
    auto it = clients_.find(client);
    if (it == clients_.end()) return;
    it->second.timer = when;
    it->second.timed = true;
    // A priority queue cannot drop an entry from its middle, so a moved timer's old entry stays
    // and is recognised later: after a move from 100 ms to 300 ms, the entry for 100 no longer
    // equals entry.timer.
    timers_.push({when, it->second.id});
}

void EventLoop::watch(Client* client, int fd, short poll_events, uint64_t identity) {
    auto it = clients_.find(client);
    if (it == clients_.end() || fd < 0) return;
    Entry& entry = it->second;
    // One readiness a registration (EPOLLONESHOT): a module that sends between polls wakes
    // its client once, not at every wait of the loop.
    epoll_event event{};
    event.events = epoll_bits(poll_events) | EPOLLONESHOT;
    event.data.u64 = entry.id;
    // Never a DEL: a registration ends with its descriptor's close, and a number we once
    // registered may by now be another module's descriptor.
    bool same = entry.fd == fd && entry.identity == identity;
    int done = epoll_ctl(epoll_, same ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event);
    // The kernel's list can differ from this record. EEXIST means the number is still registered,
    // so it is modified; ENOENT means the registration is gone, so it is added again.
    if (done != 0 && !same && errno == EEXIST) done = epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event);
    if (done != 0 && same && errno == ENOENT) done = epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    // After a failure, -1 makes the next call start with ADD again.
    entry.fd = done == 0 ? fd : -1;
    entry.identity = identity;
}

void EventLoop::wake(Client* client, uint32_t events) {
    auto it = clients_.find(client);
    if (it == clients_.end()) return;
    // Any wake uses up the timer, even one caused by a descriptor or a notice, so a client that
    // still wants a timer must call wake_at() again.
    it->second.timed = false;
    client->wake(*this, events);
}

void EventLoop::run() {
    epoll_event events[kEventsPerWait];
    std::vector<Client*> notices, adds, removes;
    for (;;) {
        int timeout = -1;
        // Stale timers (moved or of a client gone) are dropped as they come up.
        while (!timers_.empty()) {
            const Timer& top = timers_.top();
            auto found = by_id_.find(top.id);
            if (found == by_id_.end()) {
                timers_.pop();
                continue;
            }
            const Entry& entry = clients_.at(found->second);
            if (!entry.timed || entry.timer != top.when) {
                timers_.pop();
                continue;
            }
            auto left = top.when - Clock::now();
            // With 2.3 ms left the wait is 3; beyond a minute it is 60000, and the next round
            // works out the rest.
            timeout = left <= Clock::duration::zero()
                          ? 0
                          : static_cast<int>(std::min<int64_t>(
                                std::chrono::ceil<std::chrono::milliseconds>(left).count(), 60000));
            break;
        }
        int n = epoll_wait(epoll_, events, kEventsPerWait, timeout);
        if (n < 0 && errno != EINTR) n = 0;
        for (int i = 0; i < n; ++i) {
            uint64_t id = events[i].data.u64;
            if (id == 0) {
                // One read sets the counter back to zero, however many writes it gathered; left
                // unread, it would make the next epoll_wait return at once.
                uint64_t count = 0;
                (void)!read(notice_fd_, &count, sizeof count);
                continue;
            }
            auto found = by_id_.find(id);
            if (found != by_id_.end()) wake(found->second, events[i].events);
        }
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            // Swapped out so that wake() runs without mutex_ held: a client may then call notify()
            // from its own wake().
            notices.swap(notices_);
            adds.swap(adds_);
            removes.swap(removes_);
        }
        for (Client* client : adds) {
            uint64_t id = next_id_++;
            clients_[client] = Entry{.id = id};
            by_id_[id] = client;
            wake(client, 0);
        }
        for (Client* client : notices) wake(client, 0);
        if (!removes.empty()) {
            for (Client* client : removes) {
                auto it = clients_.find(client);
                if (it == clients_.end()) continue;
                // Its descriptor's registration, if any, ends when the descriptor is closed;
                // until then a readiness finds no client and is dropped.
                by_id_.erase(it->second.id);
                clients_.erase(it);
            }
            std::lock_guard lock(mutex_);
            // Requests for unknown clients count too, or their remove() would wait for ever.
            removals_done_ += removes.size();
            removed_.notify_all();
        }
        adds.clear();
        notices.clear();
        removes.clear();
        auto now = Clock::now();
        while (!timers_.empty() && timers_.top().when <= now) {
            Timer top = timers_.top();
            timers_.pop();
            auto found = by_id_.find(top.id);
            if (found == by_id_.end()) continue;
            Entry& entry = clients_.at(found->second);
            if (!entry.timed || entry.timer != top.when) continue;
            wake(found->second, 0);
        }
    }
}

}  // namespace tarvix::gateway
