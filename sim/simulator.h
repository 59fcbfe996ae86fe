// A simulated module on Modbus/TCP, in-process, for tests, tools and the demos.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "register_bank.h"

namespace tarvix::sim {

// One request as the module received it; `first` is the 1-based number (protocol address + 1).
struct Request {
    int function;
    int first;
    int count;
    std::vector<uint16_t> values;  // written values (coils as 0/1)
    bool operator==(const Request&) const = default;
};

enum class FaultKind {
    Exception,  // answer with exception `exception`
    Delay,      // serve the request, answer after `delay`
    Silence,    // drop the request, never answer
    Close,      // close the connection instead of answering
    Garble,     // answer with a frame of another transaction
};

struct Fault {
    FaultKind kind = FaultKind::Exception;
    int function = 0;  // 0: any function
    int first = 1;     // requests touching numbers first..last
    int last = 65536;
    uint8_t exception = 4;
    std::chrono::milliseconds delay{0};
    bool once = true;  // false: every matching request
};

class Module;
class Server;

// The model codes the simulator plays, in its factory's order.
std::vector<int> simulated_models();

class Simulator {
public:
    // A model of simulated_models(); throws std::invalid_argument for others.
    explicit Simulator(int model);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Listens (port 0: an ephemeral one) and returns the port; throws std::runtime_error.
    uint16_t start(uint16_t port = 0, const std::string& bind = "127.0.0.1");
    // At most `max_clients` connections are served at once (a newcomer takes the
    // place of a client between requests: the newest of those that have sent
    // nothing yet, else the one idle longest; while all are in a request it is closed at once);
    // a client that sends nothing for `idle_timeout` is closed.
    // Defaults 64 and 60 s; applies to connections accepted afterwards.
    void set_client_limits(unsigned max_clients, std::chrono::milliseconds idle_timeout);
    // Closes the listening socket and every client connection.
    void stop();
    uint16_t port() const;
    std::string address() const;  // "bind:port"

    uint16_t get(Area area, int number) const;
    void set(Area area, int number, uint16_t value);
    // Live readings vary with time; off, readings stay exactly as set. Outputs with a
    // slew rate move towards their value over time when live, and at once when not.
    void set_live(bool live);
    // Power-cycles the simulated module: outputs start at their power-on values, counters
    // at 0, the watchdog afresh; settings stay. Connections stay open.
    void restart();

    void add_fault(const Fault& fault);
    void clear_faults();

    // The requests received, oldest first (faulted and refused ones too); only the
    // recent past is kept: at most 100000 requests and about 16 MB of them.
    std::vector<Request> log() const;
    void clear_log();
    unsigned connections_accepted() const;
    unsigned coefficient_restores() const;

private:
    std::unique_ptr<Module> module_;
    std::unique_ptr<Server> server_;
    std::string bind_;
};

}  // namespace tarvix::sim
