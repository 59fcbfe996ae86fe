// Digital I/O module 7386: 14 inputs with counters, 8 outputs, its settings registers and
// SNMP traps.
//
// Inputs: in live mode input n is a square wave of period n + 1 seconds (low for the first
// half); with live mode off an input holds what a test sets. Counters: the counter of DIn
// counts every rising edge the module sees, the wave's edges in live mode and, in either
// mode, each set of the input from 0 to a nonzero value from outside (Simulator::set), so a
// test makes exactly one count per 0 -> 1 set.
// Outputs: the power-on and safety commands store the present output pattern, which reads
// back in registers 7 and 8; a restart starts the outputs at the power-on pattern, and a
// watchdog that runs out puts them in the safety pattern, once, until the watchdog is reset.
#include <cmath>

#include "../model.h"

namespace tarvix::sim {
namespace {

constexpr auto H = Area::HoldingRegisters;
constexpr int kInputs = 14;
constexpr int kOutputs = 8;
constexpr int kPowerOnPattern = 7;
constexpr int kSafetyPattern = 8;

// Holding registers besides the shared ones and the trap count and slots (98-106).
// Registers 88 and 89 are not mapped.
// clang-format off
const std::vector<RegisterRule> kRules = {
    {.first = 6, .access = Access::Command, .role = Role::RestoreDefaults},
    {.first = kPowerOnPattern, .access = Access::Command, .role = Role::PowerOnPattern, .cleared_by_default = true},
    {.first = kSafetyPattern, .access = Access::Command, .role = Role::SafetyPattern, .cleared_by_default = true},
    {.first = 9, .last = 11, .cleared_by_default = true},   // counter setting words 1-3
    {.first = 12, .cleared_by_default = true},              // DI mode word
    {.first = 13, .last = 15, .cleared_by_default = true},  // counter setting words 4-6
    {.first = 16, .last = 18, .cleared_by_default = true},  // pulse setting words
    {.first = 19, .last = 34, .cleared_by_default = true},  // pulse output counts, high word first
    {.first = 35, .last = 50, .cleared_by_default = true},  // pulse timing, low halves then high halves
    {.first = 51, .cleared_by_default = true},              // DO mode word
    {.first = 52, .last = 87, .cleared_by_default = true},  // logic rules, first block
    {.first = 90, .last = 95, .cleared_by_default = true},  // PPIO values and flags
    {.first = 96, .last = 97, .cleared_by_default = true},  // logic rules, B-term flags
    {.first = 107, .access = Access::Command},              // SNMP trap reset
    {.first = 108, .last = 131, .cleared_by_default = true},// logic rules, second block
};
// clang-format on

double wave_period(int input) { return input + 1.0; }
bool wave_high(int input, double seconds) { return std::fmod(seconds / wave_period(input), 1.0) >= 0.5; }
// Rising edges of the wave up to `seconds`; they fall at (k + 0.5) periods.
double wave_rises(int input, double seconds) { return std::floor(seconds / wave_period(input) - 0.5); }

class DigitalModel : public ModuleModel {
public:
    DigitalModel() : ModuleModel(0x7386, kRules) {}

    void install(RegisterBank& bank) override {
        ModuleModel::install(bank);
        bank.map(Area::DiscreteInputs, 1, kInputs, false);
        bank.map(Area::Coils, 1, kOutputs, true);
        bank.map(Area::InputRegisters, 1, 2 * kInputs, false);  // counters
        install_traps(bank, {.count = 98, .first_slot = 99});   // slot 4 (105, 106) is also the PPIO peer
    }

    void restart(RegisterBank& bank) override {
        ModuleModel::restart(bank);
        set_outputs(bank, bank.get(H, kPowerOnPattern));
        for (int n = 1; n <= 2 * kInputs; ++n) bank.set(Area::InputRegisters, n, 0);
    }

    void after_set(RegisterBank& bank, Area area, int number, uint16_t old) override {
        if (area == Area::DiscreteInputs && number >= 1 && number <= kInputs && old == 0 && bank.get(area, number) != 0)
            count(bank, number - 1, 1);
    }

    void refresh(RegisterBank& bank, double seconds) override {
        for (int n = 0; n < kInputs; ++n) {
            if (!resync_) count(bank, n, static_cast<uint32_t>(wave_rises(n, seconds) - wave_rises(n, last_refresh_)));
            bank.set(Area::DiscreteInputs, n + 1, wave_high(n, seconds) ? 1 : 0);
        }
        last_refresh_ = seconds;
        resync_ = false;
    }

    void set_live(bool live) override {
        ModuleModel::set_live(live);
        // Edges the wave made while it was off were never seen.
        if (live) resync_ = true;
    }

protected:
    void command(RegisterBank& bank, Role role, int number) override {
        if (role == Role::PowerOnPattern || role == Role::SafetyPattern) bank.set(H, number, outputs(bank));
    }

    void watchdog_expired(RegisterBank& bank) override { set_outputs(bank, bank.get(H, kSafetyPattern)); }

private:
    static uint16_t outputs(const RegisterBank& bank) {
        uint16_t pattern = 0;
        for (int n = 0; n < kOutputs; ++n)
            if (bank.get(Area::Coils, n + 1) != 0) pattern |= static_cast<uint16_t>(1u << n);
        return pattern;
    }

    static void set_outputs(RegisterBank& bank, uint16_t pattern) {
        for (int n = 0; n < kOutputs; ++n) bank.set(Area::Coils, n + 1, (pattern >> n) & 1);
    }

    // Adds `edges` to the 32-bit counter of input n: high word in 2n+1, low word in 2n+2.
    static void count(RegisterBank& bank, int n, uint32_t edges) {
        constexpr auto I = Area::InputRegisters;
        uint32_t value = (uint32_t{bank.get(I, 2 * n + 1)} << 16 | bank.get(I, 2 * n + 2)) + edges;
        bank.set(I, 2 * n + 1, static_cast<uint16_t>(value >> 16));
        bank.set(I, 2 * n + 2, static_cast<uint16_t>(value));
    }

    double last_refresh_ = 0.0;
    bool resync_ = false;
};

}  // namespace

std::unique_ptr<ModuleModel> make_dio7386() { return std::make_unique<DigitalModel>(); }

}  // namespace tarvix::sim
