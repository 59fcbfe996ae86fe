// The module's side of a request: map checks, faults, the request log, the register model.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "model.h"
#include "simulator.h"

namespace tarvix::sim {

// The exception code counts only for Kind::Exception. A successful write gives a Reply with no
// values, and delay stays 0 unless a Delay fault matched.
struct Outcome {
    enum class Kind { Reply, Exception, Silence, Close, Garble } kind = Kind::Reply;
    uint8_t exception = 0;
    std::chrono::milliseconds delay{0};
    std::vector<uint16_t> values;  // what a read returns
};

class Module {
public:
    explicit Module(std::unique_ptr<ModuleModel> model);

    Outcome serve(const Request& request);

    uint16_t get(Area area, int number);
    void set(Area area, int number, uint16_t value);
    void set_live(bool live);
    void restart();
    void add_fault(const Fault& fault);
    void clear_faults();
    std::vector<Request> log() const;
    void clear_log();
    unsigned coefficient_restores() const;

private:
    // These helpers expect mutex_ to be held; locking it again here would deadlock, as std::mutex
    // is not recursive.
    bool take_fault(const Request& request, Fault* fault);
    Outcome apply(const Request& request);
    double seconds() const;

    // Mutable so that const methods such as log() can lock it.
    mutable std::mutex mutex_;
    std::unique_ptr<ModuleModel> model_;
    RegisterBank bank_;
    std::vector<Fault> faults_;
    std::vector<Request> log_;
    bool live_ = true;
    // Zero point of the seconds passed to the model.
    std::chrono::steady_clock::time_point power_on_ = std::chrono::steady_clock::now();
};

}  // namespace tarvix::sim
