/*
 * Plays an input module from an InputModelTable: the constructor turns the table into register
 * rules, install() maps the registers and selects the power-on range, and refresh() computes the
 * readings. Beyond the table, a reading depends only on the elapsed seconds, the range register
 * and the disable mask. check_write() keeps clients from selecting a range code that the table
 * lacks.
 */
#include "input_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarvix::sim {
namespace {
constexpr int kRangeRegister = 11;
constexpr double kSwingPeriodSeconds = 60.0;

std::vector<RegisterRule> rules_of(const InputModelTable& table) {
    std::vector<RegisterRule> rules = table.rules;
    rules.push_back({.first = table.trap_reset, .access = Access::Command});
    return rules;
}
}  // namespace

// The base is built before table_, so rules_of() still reads the argument whole before it is moved
// from.
InputModel::InputModel(InputModelTable table)
    : ModuleModel(table.model_code, rules_of(table)), table_(std::move(table)) {}

void InputModel::install(RegisterBank& bank) {
    ModuleModel::install(bank);
    constexpr auto H = Area::HoldingRegisters;
    bank.map(Area::InputRegisters, 1, table_.channels, false);
    bank.map(H, kRangeRegister, kRangeRegister, true);
    bank.map(H, table_.disable_register, table_.disable_register, true);
    for (const HoldingSpan& s : table_.holding) bank.map(H, s.first, s.last, s.writable);
    install_traps(bank, {.count = table_.trap_count, .first_slot = table_.trap_first_slot});
    bank.set(H, kRangeRegister, table_.power_on_range);
    refresh(bank, 0.0);
}

const InputRange* InputModel::range(uint16_t code) const {
    auto it = std::find_if(table_.ranges.begin(), table_.ranges.end(),
                           [code](const InputRange& r) { return r.code == code; });
    return it == table_.ranges.end() ? nullptr : &*it;
}

uint8_t InputModel::check_write(const RegisterBank& bank, Area area, int number, uint16_t value) const {
    // The module decides which range codes it offers.
    if (area == Area::HoldingRegisters && number == kRangeRegister && range(value) == nullptr) return kIllegalValue;
    return ModuleModel::check_write(bank, area, number, value);
}

// Channel c runs c radians ahead of channel 0. With typical 23.5, swing 0.6 and 10 counts per
// unit, channel 0 starts at 235 and moves between 229 and 241. A disabled channel, or an unknown
// range code, reads 0.
void InputModel::refresh(RegisterBank& bank, double seconds) {
    const InputRange* r = range(bank.get(Area::HoldingRegisters, kRangeRegister));
    uint16_t disabled = bank.get(Area::HoldingRegisters, table_.disable_register);
    for (int c = 0; c < table_.channels; ++c) {
        double count = 0.0;
        if (r != nullptr && !(disabled & (1u << c))) {
            double phase = 2.0 * std::numbers::pi * seconds / kSwingPeriodSeconds + c;
            count = std::round((r->typical + r->swing * std::sin(phase)) * r->counts_per_unit);
        }
        // Converting a double outside the int16_t range is undefined, so the limit must come
        // before the cast.
        count = std::clamp(count, -32768.0, 32767.0);
        bank.set(Area::InputRegisters, c + 1, static_cast<uint16_t>(static_cast<int16_t>(count)));
    }
}

}  // namespace tarvix::sim
