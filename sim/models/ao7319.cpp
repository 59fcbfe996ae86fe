// Analog output module 7319: four outputs with a range and a slew rate each, power-on values
// and SNMP traps.
//
// An output register reads the output as it stands. Written, it becomes the target, and in
// live mode the output moves towards it at the channel's slew rate (code 0: at once); with
// live mode off it jumps there at once, so that tests read exactly what they wrote.
#include <array>
#include <cmath>

#include "../model.h"

namespace tarvix::sim {
namespace {

constexpr auto H = Area::HoldingRegisters;
constexpr int kChannels = 4;
constexpr int kSlewRates = 9;  // channel c's code in bits 4c..4c+3
constexpr int kRanges = 10;    // likewise
constexpr int kPowerOn = 11;   // + channel
constexpr int kOutputs = 23;   // + channel: signed count, value x 1000
constexpr uint8_t kVoltsPlusMinus = 1;

// clang-format off
const std::vector<RegisterRule> kRules = {
    {.first = kSlewRates, .access = Access::Codes, .max_code = 11},
    {.first = kRanges, .access = Access::Codes, .max_code = 2},  // 0~+10V, +/-10V, 0~20mA
    {.first = kPowerOn, .last = kPowerOn + kChannels - 1, .access = Access::Command, .role = Role::PowerOnValue},
    // Reserved, reading 0: a read of four power-on words from any channel's register answers.
    {.first = kPowerOn + kChannels, .last = kOutputs - 1, .access = Access::ReadOnly},
    {.first = kOutputs, .last = kOutputs + kChannels - 1},
};
// clang-format on

uint8_t nibble(uint16_t word, int channel) { return (word >> (4 * channel)) & 0xF; }

// Counts per second of slew code `code` (1-11) in `range`: 0.0625 V/s doubling with each
// code, twice that in the +/-10 V range; the current range moves like the 0 to +10 V one, in mA/s.
double counts_per_second(uint8_t code, uint8_t range) {
    double volts = 0.0625 * std::ldexp(1.0, code - 1);
    return 1000.0 * volts * (range == kVoltsPlusMinus ? 2.0 : 1.0);
}

class AnalogOutputModel : public ModuleModel {
public:
    AnalogOutputModel() : ModuleModel(0x7319, kRules) {}

    void install(RegisterBank& bank) override {
        ModuleModel::install(bank);
        install_traps(bank, {.count = 29, .first_slot = 30});  // and no trap reset
    }

    void restart(RegisterBank& bank) override {
        ModuleModel::restart(bank);
        for (int c = 0; c < kChannels; ++c) place(bank, c, static_cast<int16_t>(bank.get(H, kPowerOn + c)));
    }

    void after_write(RegisterBank& bank, Area area, int number, uint16_t value) override {
        ModuleModel::after_write(bank, area, number, value);
        int c = number - kOutputs;
        if (area != H || c < 0 || c >= kChannels) return;
        target_[c] = static_cast<int16_t>(value);
        if (live() && slew_code(bank, c) != 0) bank.set(H, number, static_cast<uint16_t>(output_[c]));
        else place(bank, c, target_[c]);
    }

    void after_set(RegisterBank& bank, Area area, int number, uint16_t) override {
        // An output set from outside stands there, without moving.
        int c = number - kOutputs;
        if (area == H && c >= 0 && c < kChannels) place(bank, c, static_cast<int16_t>(bank.get(H, number)));
    }

    void tick(RegisterBank& bank, double seconds) override {
        double elapsed = seconds - now();
        ModuleModel::tick(bank, seconds);
        if (live()) {
            for (int c = 0; c < kChannels; ++c) move(bank, c, elapsed);
        } else if (pending_finish_) {
            for (int c = 0; c < kChannels; ++c) place(bank, c, target_[c]);
        }
        pending_finish_ = false;
    }

    void set_live(bool live) override {
        ModuleModel::set_live(live);
        // Leaving live mode finishes every move at the next tick: from then on outputs are exact.
        pending_finish_ = !live;
    }

protected:
    void command(RegisterBank& bank, Role role, int number) override {
        // The power-on value is the output as it stands, read back as that count.
        if (role == Role::PowerOnValue) bank.set(H, number, static_cast<uint16_t>(output_[number - kPowerOn]));
    }

private:
    uint8_t slew_code(const RegisterBank& bank, int c) const { return nibble(bank.get(H, kSlewRates), c); }

    void place(RegisterBank& bank, int c, int16_t count) {
        output_[c] = target_[c] = count;
        carry_[c] = 0.0;
        bank.set(H, kOutputs + c, static_cast<uint16_t>(count));
    }

    void move(RegisterBank& bank, int c, double elapsed) {
        if (output_[c] == target_[c]) return;
        uint8_t code = slew_code(bank, c);
        if (code == 0) return place(bank, c, target_[c]);
        double step = carry_[c] + counts_per_second(code, nibble(bank.get(H, kRanges), c)) * elapsed;
        double whole = std::floor(step);
        int distance = std::abs(target_[c] - output_[c]);
        if (whole >= distance) return place(bank, c, target_[c]);
        carry_[c] = step - whole;
        int direction = target_[c] > output_[c] ? 1 : -1;
        output_[c] = static_cast<int16_t>(output_[c] + direction * static_cast<int>(whole));
        bank.set(H, kOutputs + c, static_cast<uint16_t>(output_[c]));
    }

    std::array<int16_t, kChannels> output_{};
    std::array<int16_t, kChannels> target_{};
    std::array<double, kChannels> carry_{};  // part of a count already travelled
    bool pending_finish_ = false;
};

}  // namespace

std::unique_ptr<ModuleModel> make_ao7319() { return std::make_unique<AnalogOutputModel>(); }

}  // namespace tarvix::sim
