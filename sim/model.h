// What one module model is on the wire: its register map, what it refuses, what it does.
#pragma once

#include <cstdint>
#include <memory>

#include "register_bank.h"

namespace tarvix::sim {

// Modbus exception codes a module answers with.
constexpr uint8_t kIllegalFunction = 1;
constexpr uint8_t kIllegalAddress = 2;
constexpr uint8_t kIllegalValue = 3;

// The action command a module accepts in its command registers.
constexpr uint16_t kCommand = 0xFF00;

class ModuleModel {
public:
    explicit ModuleModel(uint16_t model_code) : model_code_(model_code) {}
    virtual ~ModuleModel() = default;

    uint16_t model_code() const { return model_code_; }

    // Maps the registers and sets their power-on values.
    virtual void install(RegisterBank& bank);
    // The exception code for a write the module refuses, 0 when it takes it.
    virtual uint8_t check_write(const RegisterBank& bank, Area area, int number, uint16_t value) const;
    // What the module does once a write has been stored.
    virtual void after_write(RegisterBank& bank, Area area, int number, uint16_t value);
    // Brings live readings up to `seconds` since power-on.
    virtual void refresh(RegisterBank& /*bank*/, double /*seconds*/) {}

    unsigned coefficient_restores() const { return coefficient_restores_; }

protected:
    // SNMP trap registers: count, four two-register slots, and a reset (0: none).
    struct TrapMap {
        int count;
        int first_slot;
        int reset;
    };
    void install_traps(RegisterBank& bank, const TrapMap& traps);
    void set_traps(const TrapMap& traps) { traps_ = traps; }

private:
    uint16_t model_code_;
    unsigned coefficient_restores_ = 0;
    TrapMap traps_{0, 0, 0};
};

// The model with this number (7373, 7362, 7341, 7319, 7386), or null.
std::unique_ptr<ModuleModel> make_model(int model);

}  // namespace tarvix::sim
