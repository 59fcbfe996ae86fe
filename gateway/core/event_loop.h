// One thread that serves many modules: it waits on their links' descriptors and their
// timers at once (epoll), and runs each module's next step when its descriptor is ready, its
// time has come or something was handed to it from another thread. A module's step never
// blocks, so a silent or flooding module costs the others nothing but its own steps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tarvix::gateway {

class EventLoop {
public:
    using Clock = std::chrono::steady_clock;

    // What a loop serves. wake() runs on the loop's thread, for any reason: its timer, its
    // descriptor (`events`: epoll bits, 0 for anything else) or a notice.
    class Client {
    public:
        virtual void wake(EventLoop& loop, uint32_t events) = 0;

    protected:
        ~Client() = default;
    };

    EventLoop();  // starts the thread; throws when the kernel refuses epoll, eventfd or a thread
    ~EventLoop();  // ends the thread; every client must have been removed
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // From any thread: the loop serves `client` and wakes it at once.
    void add(Client* client);
    // From any thread but the loop's: the loop forgets `client` (its timer and descriptor)
    // and wakes it no more; returns once it is done.
    void remove(Client* client);
    // From any thread: wakes `client` soon on the loop's thread.
    void notify(Client* client);

    // On the loop's thread, for the client being woken: its one timer (a later call moves
    // it), and the one descriptor it waits on, for one readiness. `identity` tells that
    // descriptor from any later one under the same number: the registration is kept from one
    // wait to the next (one system call a wait instead of two) while the identity stays; a new
    // identity means the old descriptor was closed, and its registration with it.
    void wake_at(Client* client, Clock::time_point when);
    void watch(Client* client, int fd, short poll_events, uint64_t identity);

private:
    struct Entry {
        uint64_t id;
        int fd = -1;  // registered, armed for one readiness at a time
        uint64_t identity = 0;
        Clock::time_point timer{};
        bool timed = false;
    };
    struct Timer {
        Clock::time_point when;
        uint64_t id;
        bool operator>(const Timer& other) const { return when > other.when; }
    };

    void run();
    void wake(Client* client, uint32_t events);

    int epoll_ = -1;
    int notice_fd_ = -1;
    std::mutex mutex_;  // guards notices_, adds_, removes_, stopping_
    std::vector<Client*> notices_;
    std::vector<Client*> adds_;
    std::vector<Client*> removes_;
    std::condition_variable removed_;
    uint64_t removals_done_ = 0, removals_asked_ = 0;
    bool stopping_ = false;
    // The loop thread's own.
    std::unordered_map<Client*, Entry> clients_;
    std::unordered_map<uint64_t, Client*> by_id_;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;
    uint64_t next_id_ = 1;
    std::thread thread_;
};

}  // namespace tarvix::gateway
