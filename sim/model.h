// What one module model is on the wire: its register map, what it refuses, what it does.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "register_bank.h"

namespace tarvix::sim {

// Modbus exception codes a module answers with.
constexpr uint8_t kIllegalFunction = 1;
constexpr uint8_t kIllegalAddress = 2;
constexpr uint8_t kIllegalValue = 3;

// The action command a module accepts in its command registers.
constexpr uint16_t kCommand = 0xFF00;

// Which values a holding register takes.
enum class Access : uint8_t {
    Stored,    // any value, kept as written
    ReadOnly,  // mapped, but a write answers illegal address
    Command,   // only the command 0xFF00; the register does not keep it
    OnOff,     // 0xFF00 or 0
    Flag,      // 0 or 1
    Restore,   // only the restore command 0x0F0F
    Codes,     // four 4-bit codes, each at most `max_code`
};

// What a holding register means to the module, beyond its value.
enum class Role : uint8_t {
    None,
    WatchdogSwitch,
    WatchdogReset,
    Firmware,
    ModelCode,
    ResetStatus,
    // Model-specific commands, carried out by the model's `command`.
    PowerOnValue,     // store a channel's present output as its power-on value
    RestoreDefaults,  // return the settings marked `cleared_by_default` to 0
    PowerOnPattern,   // store the present outputs as the power-on pattern
    SafetyPattern,    // store the present outputs as the safety pattern
};

// One line of a model's holding register map: registers first..last (last 0: first alone).
struct RegisterRule {
    int first;
    int last = 0;
    Access access = Access::Stored;
    Role role = Role::None;
    uint8_t max_code = 15;            // Access::Codes only
    bool cleared_by_default = false;  // Role::RestoreDefaults sets it back to 0
};

class ModuleModel {
public:
    // `rules`: the model's own holding registers; a number listed here replaces the shared entry.
    explicit ModuleModel(uint16_t model_code, std::vector<RegisterRule> rules = {})
        : model_code_(model_code), rules_(std::move(rules)) {}
    virtual ~ModuleModel() = default;

    uint16_t model_code() const { return model_code_; }

    // Maps the registers and sets their power-on values.
    virtual void install(RegisterBank& bank);
    // The exception code for a write the module refuses, 0 when it takes it.
    virtual uint8_t check_write(const RegisterBank& bank, Area area, int number, uint16_t value) const;
    // What the module does once a write has been stored.
    virtual void after_write(RegisterBank& bank, Area area, int number, uint16_t value);
    // A value set from outside the wire (a test, a tool) replaced `old`.
    virtual void after_set(RegisterBank& /*bank*/, Area /*area*/, int /*number*/, uint16_t /*old*/) {}
    // Brings live readings up to `seconds` since power-on; called only in live mode.
    virtual void refresh(RegisterBank& /*bank*/, double /*seconds*/) {}
    // Runs what the module's clock drives (the watchdog, moving outputs), live or not;
    // called before every request is served and before every outside read.
    virtual void tick(RegisterBank& bank, double seconds);
    // A power cycle: what the module keeps in its memory stays, the rest starts again.
    virtual void restart(RegisterBank& bank);
    // Live: readings and outputs move with time; off: everything stays exactly as set.
    virtual void set_live(bool live) { live_ = live; }

    unsigned coefficient_restores() const { return coefficient_restores_; }

protected:
    // SNMP trap registers: the count and four two-register slots (the reset is a rule).
    struct TrapMap {
        int count;
        int first_slot;
    };
    void install_traps(RegisterBank& bank, const TrapMap& traps);

    // The rule for holding register `number`: the model's own, else the shared one, else null.
    const RegisterRule* rule(int number) const;
    // A model-specific command (Role::PowerOnValue and after) written to `number`.
    virtual void command(RegisterBank& /*bank*/, Role /*role*/, int /*number*/) {}
    // The watchdog ran out: the module puts its outputs in their safe state.
    virtual void watchdog_expired(RegisterBank& /*bank*/) {}

    bool live() const { return live_; }
    double now() const { return now_; }

private:
    void restart_watchdog();

    uint16_t model_code_;
    std::vector<RegisterRule> rules_;
    unsigned coefficient_restores_ = 0;
    bool live_ = true;
    double now_ = 0.0;             // seconds since power-on, as of the last tick
    double watchdog_since_ = 0.0;  // last switch-on or reset
    bool watchdog_fired_ = false;  // ran out; fires again only after a reset
};

// The model with this number (one the factory lists: simulated_models()), or null.
std::unique_ptr<ModuleModel> make_model(int model);

}  // namespace tarvix::sim
