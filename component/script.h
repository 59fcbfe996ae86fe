// A routine of the kit run in rounds on an event loop: each round runs it whole; every
// transfer already answered in an earlier round is answered again from the record, the first
// one not yet answered is kept and refused at once, and the loop makes it in steps before the
// next round. The record belongs to one thread's loop while a round runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "connection.h"
#include "wire.h"

namespace tarvix::component {

class Script {
public:
    ~Script() { abandon(); }

    // The script this thread's rounds answer from (null outside a round).
    static Script* current();
    // Starts a round on this thread; false when another round is running on it.
    bool begin();
    // Ends the round; true when it left a transfer to make.
    bool end();

    // A transfer the routine asks for during a round: its status byte from the record, or
    // ORVAM_DEFERRED when it is not answered yet (the first such one is kept).
    uint8_t answer(uint32_t id, const wire::Request& request, uint16_t* words, uint8_t* bits);

    // Moves the kept transfer on without blocking; true once it is answered (or when none is
    // kept). While it waits: the descriptor, its poll() events (fd -1: none) and the time to
    // step again at latest.
    struct Wait {
        int fd = -1;
        short events = 0;
        uint32_t descriptor = 0;
        std::chrono::steady_clock::time_point wake{};
    };
    bool step(Wait* wait);

    // Forgets the record: a new routine begins.
    void clear();
    // Gives up the transfer under way, if any.
    void abandon();

private:
    struct Entry {
        uint32_t id = 0;
        uint8_t function = 0;
        uint16_t address = 0, count = 0;
        std::vector<uint8_t> sent;  // a write's data
        uint8_t status = 0;
        std::vector<uint8_t> data;  // a read's answer: words as they are in memory, or packed bits
        bool same_request(uint32_t other_id, const wire::Request& request) const;
    };
    static Entry entry_of(uint32_t id, const wire::Request& request);

    std::vector<Entry> entries_;
    size_t cursor_ = 0;
    bool running_ = false;
    bool deferred_ = false;
    // The kept transfer and, once started, its steps on the link.
    bool kept_ = false;
    Entry next_;
    std::shared_ptr<Connection> link_;
    std::unique_ptr<Connection::Step> step_;
    std::chrono::steady_clock::time_point started_{};
};

}  // namespace tarvix::component
