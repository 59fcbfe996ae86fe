// Voltage and current input module 7362: eight channels, alarm limits and alarm info.
#include "input_model.h"

namespace tarvix::sim {

std::unique_ptr<ModuleModel> make_ai7362() {
    // clang-format off
    return std::make_unique<InputModel>(InputModelTable{
        .model_code = 0x7362,
        .channels = 8,
        .disable_register = 30,
        .power_on_range = 8,
        .ranges = {
            {8, 1000, 3.2, 0.4},    // +/-10 V, read in volts
            {9, 1000, 1.6, 0.2},    // +/-5 V
            {10, 1000, 0.32, 0.04}, // +/-1 V
            {11, 10, 160.0, 20.0},  // +/-500 mV, read in millivolts
            {12, 10, 48.0, 6.0},    // +/-150 mV
            {13, 1000, 12.0, 1.5},  // +/-20 mA, read in milliamperes
        },
        .holding = {{14, 29, true}, {31, 31, true}},  // alarm limits of channels 0-7, alarm info
        .trap_count = 32, .trap_first_slot = 33, .trap_reset = 41,
    });
    // clang-format on
}

}  // namespace tarvix::sim
