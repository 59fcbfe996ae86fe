// Registers every model shares: watchdog, identity, reset status, password, traps.
#include <algorithm>
#include <span>

#include "../model.h"

namespace tarvix::sim {
namespace {

constexpr uint16_t kFirmwareVersion = 0x0312;
constexpr uint16_t kRestoreCoefficients = 0x0F0F;
constexpr uint16_t kPowerOnResetStatus = 1;  // "came up from power-on"
constexpr int kWatchdogSwitch = 1;
constexpr int kWatchdogTimeout = 2;  // tenths of a second

// clang-format off
constexpr RegisterRule kSharedRules[] = {
    {.first = kWatchdogSwitch, .access = Access::OnOff, .role = Role::WatchdogSwitch},
    {.first = kWatchdogTimeout},
    {.first = 3, .access = Access::Command, .role = Role::WatchdogReset},
    {.first = 4, .access = Access::ReadOnly, .role = Role::Firmware},
    {.first = 5, .access = Access::Restore, .role = Role::ModelCode},
    {.first = 6, .access = Access::ReadOnly, .role = Role::ResetStatus},
    {.first = 1000, .access = Access::Flag},           // password in force
    {.first = 1001, .last = 1003},                     // password characters
};
// clang-format on

int last_of(const RegisterRule& r) { return r.last == 0 ? r.first : r.last; }

// The first matching rule wins; null means that no rule covers the number.
const RegisterRule* find_rule(std::span<const RegisterRule> rules, int number) {
    auto it = std::find_if(rules.begin(), rules.end(),
                           [number](const RegisterRule& r) { return number >= r.first && number <= last_of(r); });
    return it == rules.end() ? nullptr : &*it;
}

// Checks the four 4-bit codes packed into one register: with max_code 2, 0x1203 fails because its
// lowest digit is 3.
bool codes_within(uint16_t value, uint8_t max_code) {
    for (int shift = 0; shift < 16; shift += 4)
        if (((value >> shift) & 0xF) > max_code) return false;
    return true;
}

// Returns 0 to accept the value, otherwise the exception code to answer with.
uint8_t refusal(const RegisterRule& r, uint16_t value) {
    switch (r.access) {
        case Access::Stored:
        case Access::ReadOnly: return 0;  // read-only registers are refused by the map
        case Access::Command: return value == kCommand ? 0 : kIllegalValue;
        case Access::OnOff: return value == kCommand || value == 0 ? 0 : kIllegalValue;
        case Access::Flag: return value <= 1 ? 0 : kIllegalValue;
        case Access::Restore: return value == kRestoreCoefficients ? 0 : kIllegalValue;
        case Access::Codes: return codes_within(value, r.max_code) ? 0 : kIllegalValue;
    }
    return 0;
}

}  // namespace

// The model's rules hide the shared ones: register 6 is the reset status by default but takes the
// RestoreDefaults command on the 7386.
const RegisterRule* ModuleModel::rule(int number) const {
    if (const RegisterRule* own = find_rule(rules_, number)) return own;
    return find_rule(kSharedRules, number);
}

void ModuleModel::install(RegisterBank& bank) {
    constexpr auto H = Area::HoldingRegisters;
    // Shared entries first, so that the model's own entries replace them.
    auto map = [&bank](const RegisterRule& r) { bank.map(H, r.first, last_of(r), r.access != Access::ReadOnly); };
    for (const RegisterRule& r : kSharedRules) map(r);
    for (const RegisterRule& r : rules_) map(r);
    // A model may give these numbers another role, so the identity values go by role, not by
    // number. rule() cannot return null here, because the shared table covers 4 to 6.
    for (int n : {4, 5, 6}) {
        const RegisterRule* r = rule(n);
        if (r->role == Role::Firmware) bank.set(H, n, kFirmwareVersion);
        if (r->role == Role::ModelCode) bank.set(H, n, model_code_);
    }
    // restart() is virtual, so a model's override runs here before its own install() has mapped
    // the rest. That works because RegisterBank::set() does not need a mapped number.
    restart(bank);
}

// Settings held in the bank are kept. The status is written only while register 6 still has that
// role, or it would overwrite a model's own register.
void ModuleModel::restart(RegisterBank& bank) {
    constexpr auto H = Area::HoldingRegisters;
    if (rule(6)->role == Role::ResetStatus) bank.set(H, 6, kPowerOnResetStatus);
    restart_watchdog();
}

// Maps the count register and eight slot registers: count 98 with first_slot 99 gives 98 to 106.
void ModuleModel::install_traps(RegisterBank& bank, const TrapMap& traps) {
    constexpr auto H = Area::HoldingRegisters;
    bank.map(H, traps.count, traps.count, true);
    bank.map(H, traps.first_slot, traps.first_slot + 7, true);
}

// Judges the value only; Module::apply() has already checked that the register exists and is
// writable.
uint8_t ModuleModel::check_write(const RegisterBank&, Area area, int number, uint16_t value) const {
    if (area != Area::HoldingRegisters) return 0;
    const RegisterRule* r = rule(number);
    return r == nullptr ? 0 : refusal(*r, value);
}

// Runs once for each register written, after its value is in the bank; the rule's role decides
// what the write sets off.
void ModuleModel::after_write(RegisterBank& bank, Area area, int number, uint16_t) {
    if (area != Area::HoldingRegisters) return;
    const RegisterRule* r = rule(number);
    if (r == nullptr) return;
    // Command registers do not keep the command; a model's command may store a result there.
    if (r->access == Access::Command) bank.set(area, number, 0);
    switch (r->role) {
        case Role::None:
        case Role::Firmware:
        case Role::ResetStatus: break;
        // Writing the switch restarts the timing whether it turns the watchdog on or off, and lets
        // an expired one fire again.
        case Role::WatchdogSwitch:
        case Role::WatchdogReset: restart_watchdog(); break;
        case Role::ModelCode:
            // The restore command leaves the model code readable.
            ++coefficient_restores_;
            bank.set(area, number, model_code_);
            break;
        // Only the model's own rules are walked, so a register with just a shared rule, such as
        // the time-out, keeps its value. bank.set() does not lead back here, so zeroing a pattern
        // register runs no command.
        case Role::RestoreDefaults:
            for (const RegisterRule& own : rules_)
                if (own.cleared_by_default)
                    for (int n = own.first; n <= last_of(own); ++n) bank.set(area, n, 0);
            command(bank, r->role, number);
            break;
        case Role::PowerOnValue:
        case Role::PowerOnPattern:
        case Role::SafetyPattern: command(bank, r->role, number); break;
    }
}

// Counts from now_, the time of the last tick(), so callers tick first to start from the present
// moment.
void ModuleModel::restart_watchdog() {
    watchdog_since_ = now_;
    watchdog_fired_ = false;
}

// Advances now_ before the early return, so that restart_watchdog() has the right time even while
// the watchdog is off.
void ModuleModel::tick(RegisterBank& bank, double seconds) {
    now_ = seconds;
    constexpr auto H = Area::HoldingRegisters;
    // A time-out of 0 never runs out.
    uint16_t tenths = bank.get(H, kWatchdogTimeout);
    if (bank.get(H, kWatchdogSwitch) == 0 || tenths == 0 || watchdog_fired_) return;
    // A time-out of 25 expires 2.5 seconds after the last restart. The fired flag then holds back
    // further calls until restart_watchdog() clears it.
    if (seconds - watchdog_since_ >= tenths / 10.0) {
        watchdog_fired_ = true;
        watchdog_expired(bank);
    }
}

}  // namespace tarvix::sim
