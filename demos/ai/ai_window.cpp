/*
 * Supplies the tables that turn the shared frame and InputPanel into the window of one input
 * module, and the function that joins the two.
 */
#include "ai_window.h"

#include "input_panel.h"
#include "tarvix/Tarvix7362r.h"

namespace tarvix::demo {
namespace {

const FrameRecord kFrame{
    .caption = "Tarvix 7362 Vek Sample",
    .window = {269, 134, 548, 500},
    .system_caption = "Tarvix System Function",
    .layout = kStandardLayout,
    .open_disabled_during_install = false,
};

// Item n must carry code 8 + n: item_for_code finds the item by subtracting 8, while Update sends
// the code stored here. Code 10 selects item 2, +/-1V.
constexpr RangeItem kRanges[] = {
    {"+/-10V", 8}, {"+/-5V", 9}, {"+/-1V", 10}, {"+/-500mV", 11}, {"+/-150mV", 12}, {"+/-20mA", 13},
};

// Codes below the list's first show its first item.
int item_for_code(uint8_t code) { return code < 8 ? 0 : code - 8; }

const InputRecord kInputs{
    .calls = {AI_GetInputRange, AI_SetInputRange, AI_GetChannelStatus, AI_SetChannelStatus, AI_GetAI},
    .ranges = kRanges,
    .item_for_code = item_for_code,
    .initial_item = 0,
    .group_caption = "Tarvix 7362 Module Function",
    .group = {8, 184, 529, 281},
    .channels = 8,
    .first_line = 24,
    .line_step = 32,
    .last_text_enabled = true,
    .close_clears_texts = false,
};

}  // namespace

std::unique_ptr<DemoFrame> make_vek7362() {
    auto window = std::make_unique<DemoFrame>(kFrame);
    // The frame must be complete first, because the panel's constructor adds controls to its
    // system group.
    window->set_panel(std::make_unique<InputPanel>(*window, kInputs));
    return window;
}

}  // namespace tarvix::demo
