// Thermocouple input module 7373: eight channels and cold-junction compensation.
#include <cmath>

#include "input_model.h"

namespace tarvix::sim {
namespace {

constexpr int kCjcTemperature = 32;  // tenths of a degree
constexpr int kCjcCalibrate = 33;
constexpr int kCjcOffset = 34;  // hundredths of a degree
constexpr double kTerminalCelsius = 25.0;

InputModelTable table() {
    // clang-format off
    InputModelTable t{
        .model_code = 0x7373,
        .channels = 8,
        .disable_register = 30,
        .power_on_range = 16,  // T type
        .ranges = {
            {0, 10, 7.5, 0.5},      // +/-15 mV, read in millivolts
            {1, 10, 25.0, 1.5},     // +/-50 mV
            {2, 10, 50.0, 3.0},     // +/-100 mV
            {3, 10, 250.0, 15.0},   // +/-500 mV
            {4, 1000, 0.5, 0.03},   // +/-1 V, read in volts
            {5, 1000, 1.25, 0.08},  // +/-2.5 V
            {6, 1000, 12.0, 0.8},   // +/-20 mA, read in milliamperes
        },
        .holding = {{kCjcTemperature, kCjcTemperature, false}, {kCjcOffset, kCjcOffset, true}},
        .trap_count = 35, .trap_first_slot = 36, .trap_reset = 44,
        .rules = {{.first = kCjcCalibrate, .access = Access::Command}},
    };
    // clang-format on
    // Thermocouple types J, K, T, E, R, S, B, N, C at room temperature, in tenths of a degree.
    for (uint8_t code = 14; code <= 22; ++code) t.ranges.push_back({code, 10, 21.5, 0.4});
    return t;
}

class ThermocoupleModel : public InputModel {
public:
    ThermocoupleModel() : InputModel(table()) {}

    void refresh(RegisterBank& bank, double seconds) override {
        InputModel::refresh(bank, seconds);
        double offset = static_cast<int16_t>(bank.get(Area::HoldingRegisters, kCjcOffset)) / 100.0;
        double celsius = kTerminalCelsius + offset + 0.2 * std::sin(seconds / 30.0);
        auto count = static_cast<int16_t>(std::lround(celsius * 10.0));
        bank.set(Area::HoldingRegisters, kCjcTemperature, static_cast<uint16_t>(count));
    }
};

}  // namespace

std::unique_ptr<ModuleModel> make_tc7373() { return std::make_unique<ThermocoupleModel>(); }

}  // namespace tarvix::sim
