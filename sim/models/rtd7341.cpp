// RTD input module 7341: four channels, alarm limits and alarm info.
#include "input_model.h"

namespace tarvix::sim {

std::unique_ptr<ModuleModel> make_rtd7341() {
    std::vector<InputRange> ranges;
    // Platinum curves 32-39 and nickel 40, read in tenths of a degree Celsius.
    for (uint8_t code = 32; code <= 40; ++code) ranges.push_back({code, 10, 23.5, 0.6});
    // clang-format off
    return std::make_unique<InputModel>(InputModelTable{
        .model_code = 0x7341,
        .channels = 4,
        .disable_register = 22,
        .power_on_range = 32,
        .ranges = ranges,
        .holding = {{14, 21, true}, {23, 23, true}},  // alarm limits of channels 0-3, alarm info
        .trap_count = 35, .trap_first_slot = 36, .trap_reset = 44,
    });
    // clang-format on
}

}  // namespace tarvix::sim
