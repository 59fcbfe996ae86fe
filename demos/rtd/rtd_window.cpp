/*
 * Describes the RTD window as data for the shared frame and input panel. The frame is built first
 * because the panel takes a reference to it. The records are constants at namespace level, since
 * InputPanel keeps a reference to its record.
 */
#include "rtd_window.h"

#include "input_panel.h"
#include "tarvix/Tarvix7341r.h"

namespace tarvix::demo {
namespace {

FrameLayout layout() {
    FrameLayout l = kStandardLayout;
    l.watchdog_in_system_group = true;
    l.watchdog_group = {328, 24, 193, 129};
    return l;
}

const FrameRecord kFrame{
    .caption = "Tarvix 7341 Vek Sample",
    .window = {212, 182, 565, 409},
    .system_caption = "Tarvix System Function",
    .layout = layout(),
};

constexpr RangeItem kRanges[] = {
    {"Pt : +/- 100 'C a = .00385", 32},  {"Pt : 0 ~ 100 'C a = .00385", 33},  {"Pt : 0 ~ 200 'C a = .00385", 34},
    {"Pt : 0 ~ 600 'C a = .00385", 35},  {"Pt : +/- 100 'C a = .003916", 36}, {"Pt : 0 ~ 100 'C a = .003916", 37},
    {"Pt : 0 ~ 200 'C a = .003916", 38}, {"Pt : 0 ~ 600 'C a = .003916", 39}, {"Ni : -80 'C ~ 100 'C ", 40},
};

// Codes 32 to 40 stand in list order, so 34 gives item 2. A code below 32 gives a negative number
// and 41 gives 9, both outside the list.
int item_for_code(uint8_t code) { return code - 32; }

const InputRecord kInputs{
    .calls = {RTD_GetInputRange, RTD_SetInputRange, RTD_GetChannelStatus, RTD_SetChannelStatus, RTD_GetAI},
    .ranges = kRanges,
    .item_for_code = item_for_code,
    .initial_item = -1,
    .group_caption = "Tarvix 7341 Module Function",
    .group = {8, 184, 529, 161},
    .channels = 4,
    .first_line = 24,
    .line_step = 32,
    .last_text_enabled = false,
    .close_clears_texts = true,
};

}  // namespace

std::unique_ptr<DemoFrame> make_vek7341() {
    auto window = std::make_unique<DemoFrame>(kFrame);
    window->set_panel(std::make_unique<InputPanel>(*window, kInputs));
    return window;
}

}  // namespace tarvix::demo
