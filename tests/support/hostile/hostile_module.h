// A module that answers with what a script makes of the correct answer: split,
// late, repeated, mutated or garbage frames. Loopback only; for tests and soak runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "listener.h"

namespace tarvix::sim {

// One request as received (MBAP header and PDU) and the answer a correct module gives.
struct Exchange {
    std::vector<uint8_t> request;
    std::vector<uint8_t> correct;
};

// What the module does about one request: send each piece after its delay, then
// close the connection or keep serving it.
struct Piece {
    std::vector<uint8_t> bytes;
    std::chrono::milliseconds delay{0};
};
struct Reaction {
    std::vector<Piece> pieces;
    bool close = false;
};
using Script = std::function<Reaction(const Exchange&)>;

// The values the module holds: register `address` (protocol address) as read
// with function 3 or 4, and coil or discrete input `address` (function 1 or 2).
uint16_t hostile_word(int function, unsigned address);
bool hostile_bit(int function, unsigned address);

// The campaign's ways of answering: the correct answer sent whole or in pieces,
// and everything a hostile module does instead.
enum class Mutation {
    Correct,
    Split,            // correct, in pieces with short pauses
    Duplicate,        // correct, sent twice
    NextTransaction,  // correct, then a frame carrying the next transaction id
    StrayByte,        // correct, then one more byte
    OtherUnit,
    OtherTransaction,
    OtherProtocol,
    OtherFunction,
    LengthField,  // 0, one short, one long or 0xFFFF
    ByteCount,    // a read's byte count off by one
    Echo,         // a write's echo with another address, value or quantity
    Exception,    // an exception answer with any code 0-255
    Truncated,    // part of the answer, then the link is closed
    Garbage,      // random bytes
    Late,         // correct, after the caller's time-out
    Drip,         // correct, one byte at a time, slower than the time-out allows
    Silence,      // nothing
    Close,        // the link is closed instead of answering
};
constexpr int kMutationCount = static_cast<int>(Mutation::Close) + 1;
const char* mutation_name(Mutation mutation);

// True when a strict client may return this answer's data as success.
bool mutation_keeps_answer(Mutation mutation);

// Applies `mutation` to `exchange`; `timeout` is the caller's response time-out.
Reaction mutate(Mutation mutation, const Exchange& exchange, std::mt19937& random, std::chrono::milliseconds timeout);

class HostileModule {
public:
    explicit HostileModule(Script script);
    ~HostileModule();
    HostileModule(const HostileModule&) = delete;
    HostileModule& operator=(const HostileModule&) = delete;

    // Listens on an ephemeral loopback port; returns it.
    uint16_t start();
    void stop();
    std::string address() const;  // "127.0.0.1:port"
    unsigned connections() const { return listener_.accepted(); }
    unsigned requests() const { return requests_.load(); }

private:
    Answer serve(const uint8_t* frame, size_t length);

    Script script_;
    std::atomic<unsigned> requests_{0};
    Listener listener_;
};

}  // namespace tarvix::sim
