/*
 * Answers requests for one simulated module from its register bank and model. serve() logs the
 * request, advances the model's clock, looks for a matching fault and otherwise hands over to
 * apply(), which checks the request and then reads or writes the bank. The get, set, restart and
 * fault calls work on the same state, so the public methods take the one mutex while the private
 * helpers rely on it being held.
 */
#include "module.h"

#include <algorithm>

#include "functions.h"

namespace tarvix::sim {
namespace {

constexpr size_t kMaxLog = 100000;

Outcome outcome(Outcome::Kind kind, uint8_t exception_code = 0) {
    Outcome o;
    o.kind = kind;
    o.exception = exception_code;
    return o;
}

Outcome exception(uint8_t code) { return outcome(Outcome::Kind::Exception, code); }

}  // namespace

Module::Module(std::unique_ptr<ModuleModel> model) : model_(std::move(model)) { model_->install(bank_); }

// Finds the earliest added fault whose function matches (0 matches any) and whose range overlaps
// the request: registers 10 to 13 meet a fault on 12 to 20. The fault is copied out before a
// once-only entry is erased, since erasing invalidates the iterator.
bool Module::take_fault(const Request& r, Fault* fault) {
    int last = r.first + r.count - 1;
    auto it = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& f) {
        return (f.function == 0 || f.function == r.function) && r.first <= f.last && last >= f.first;
    });
    if (it == faults_.end()) return false;
    *fault = *it;
    if (it->once) faults_.erase(it);
    return true;
}

Outcome Module::serve(const Request& request) {
    std::lock_guard lock(mutex_);
    // A simulator polled for days keeps only the recent past.
    if (log_.size() >= kMaxLog) log_.erase(log_.begin(), log_.begin() + kMaxLog / 2);
    log_.push_back(request);
    // The module's clock runs whatever the request: a watchdog runs out between requests too.
    model_->tick(bank_, seconds());
    Fault fault;
    if (take_fault(request, &fault)) {
        // Except for Delay, a fault answers without apply(), so a faulted write changes no
        // register.
        switch (fault.kind) {
            case FaultKind::Exception: return exception(fault.exception);
            case FaultKind::Silence: return outcome(Outcome::Kind::Silence);
            case FaultKind::Close: return outcome(Outcome::Kind::Close);
            case FaultKind::Garble: return outcome(Outcome::Kind::Garble);
            // The request takes effect at once; the delay is only passed on in the outcome, not
            // waited for under the lock.
            case FaultKind::Delay: {
                Outcome o = apply(request);
                o.delay = fault.delay;
                return o;
            }
        }
    }
    return apply(request);
}

// For a write, r.values must hold r.count entries, because both loops below index it that far.
Outcome Module::apply(const Request& r) {
    const FunctionInfo* f = function_info(r.function);
    if (f == nullptr) return exception(kIllegalFunction);
    if (r.count < 1 || r.count > f->max_count) return exception(kIllegalValue);
    if (!bank_.exists(f->area, r.first, r.count)) return exception(kIllegalAddress);
    Outcome o;
    if (!f->write) {
        // With live mode off the bank keeps what was last set, so reads return those values.
        if (live_) model_->refresh(bank_, seconds());
        for (int i = 0; i < r.count; ++i) o.values.push_back(bank_.get(f->area, r.first + i));
        return o;
    }
    if (!bank_.writable(f->area, r.first, r.count)) return exception(kIllegalAddress);
    // The whole request is checked before anything is stored, so a refused value leaves no partial
    // write.
    for (int i = 0; i < r.count; ++i)
        if (uint8_t code = model_->check_write(bank_, f->area, r.first + i, r.values[static_cast<size_t>(i)]))
            return exception(code);
    for (int i = 0; i < r.count; ++i) {
        uint16_t value = r.values[static_cast<size_t>(i)];
        bank_.set(f->area, r.first + i, value);
        model_->after_write(bank_, f->area, r.first + i, value);
    }
    return o;
}

// Counts from construction, on a clock that never goes back; restart() does not reset it.
double Module::seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - power_on_).count();
}

// Ticks first, so an expired watchdog shows its effect, but does not refresh live readings.
uint16_t Module::get(Area area, int number) {
    std::lock_guard lock(mutex_);
    model_->tick(bank_, seconds());
    return bank_.get(area, number);
}

// Bypasses the write checks and after_write(), so read-only inputs can be set. The old value lets
// the model detect a change from 0.
void Module::set(Area area, int number, uint16_t value) {
    std::lock_guard lock(mutex_);
    uint16_t old = bank_.get(area, number);
    bank_.set(area, number, value);
    model_->after_set(bank_, area, number, old);
}

void Module::set_live(bool live) {
    std::lock_guard lock(mutex_);
    live_ = live;
    model_->set_live(live);
}

// The tick brings the model's time up to date, so the watchdog restarts from now.
void Module::restart() {
    std::lock_guard lock(mutex_);
    model_->tick(bank_, seconds());
    model_->restart(bank_);
}

void Module::add_fault(const Fault& fault) {
    std::lock_guard lock(mutex_);
    faults_.push_back(fault);
}

void Module::clear_faults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

// Returns a copy, which the caller can read after the lock is released.
std::vector<Request> Module::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void Module::clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

unsigned Module::coefficient_restores() const {
    std::lock_guard lock(mutex_);
    return model_->coefficient_restores();
}

}  // namespace tarvix::sim
