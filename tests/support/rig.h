// A simulated module on a loopback port and a kit connection to it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "simulator.h"
#include "tarvix/TarvixAPIr.h"

namespace tarvix::test {

using sim::Area;
using sim::Fault;
using sim::FaultKind;
using sim::Request;

class Rig {
public:
    // Readings stay exactly as a test sets them unless `live`. The model libraries
    // read the model code once per link before their first transfer; unless
    // `cold_cache`, it is read here, so that a test's log holds only its calls' transfers.
    explicit Rig(int model, bool live = false, bool cold_cache = false) : sim(model) {
        sim.set_live(live);
        sim.start();
        address = sim.address();
        EXPECT_EQ(SYS_Install(&handle, address.c_str()), 0u);
        char code[8] = {};
        if (!cold_cache) {
            EXPECT_EQ(SYS_GetModuleName(handle, code, sizeof code), 0u);
        }
        sim.clear_log();
    }
    ~Rig() {
        if (handle != 0) SYS_Release(handle);
    }

    uint16_t holding(int number) const { return sim.get(Area::HoldingRegisters, number); }
    void set_holding(int number, uint16_t value) { sim.set(Area::HoldingRegisters, number, value); }
    void set_input(int number, uint16_t value) { sim.set(Area::InputRegisters, number, value); }
    std::vector<Request> log() const { return sim.log(); }

    // Fails the request of `function` touching `number` once, with `exception`.
    void fail_once(int function, int number, uint8_t exception = 4) {
        Fault f;
        f.kind = FaultKind::Exception;
        f.function = function;
        f.first = f.last = number;
        f.exception = exception;
        sim.add_fault(f);
    }

    sim::Simulator sim;
    std::string address;
    uint32_t handle = 0;
};

// A request as the log shows it: function, first number, count, written values.
inline Request req(int function, int first, int count, std::vector<uint16_t> values = {}) {
    return Request{function, first, count, std::move(values)};
}

// Sets an environment variable for the connections a test opens, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

}  // namespace tarvix::test

namespace tarvix::sim {
// How a failed expectation shows a logged request.
inline void PrintTo(const Request& r, std::ostream* os) {
    *os << "{fc " << r.function << ", #" << r.first << " x" << r.count;
    for (uint16_t v : r.values) *os << " " << v;
    *os << "}";
}
}  // namespace tarvix::sim
