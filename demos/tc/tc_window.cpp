/*
 * Builds the thermocouple window by wrapping the shared input panel in a panel that adds the
 * cold-junction controls. Open, tick and close are passed on to the input panel, with the steps
 * for the added controls around them. The temperature is refreshed on each tick, while a typed
 * offset goes to the module only on Execute.
 */
#include "tc_window.h"

#include "controls.h"
#include "input_panel.h"
#include "messages.h"
#include "numbers.h"
#include "tarvix/Tarvix7373r.h"

namespace tarvix::demo {
namespace {

const FrameRecord kFrame{
    .caption = "Tarvix 7373 Vek Sample",
    .window = {174, 103, 567, 608},
    .system_caption = "Tarvix System Function",
    .layout = kStandardLayout,
};

// List order is not code order: types E to C come before J, K and T.
constexpr RangeItem kRanges[] = {
    {"+/-15mV", 0},
    {"+/-50mV", 1},
    {"+/-100mV", 2},
    {"+/-500mV", 3},
    {"+/-1V", 4},
    {"+/-2.5v", 5},
    {"+/-20mA", 6},
    {"E Type:-240~2310'C", 17},
    {"R Type:-50~1530'C", 18},
    {"S Type:-50~1700'C", 19},
    {"B Type:0~1800'C", 20},
    {"N Type:-270~1300'C", 21},
    {"C Type:10~2310'C", 22},
    {"J Type:-100~900'C", 14},
    {"K Type:-100~1000'C", 15},
    {"T Type:-270~400'C", 16},
};

// Codes 7 to 13, which the module does not offer, show the item with that number.
int item_for_code(uint8_t code) {
    // Undoes the list order: 17 gives item 7, 22 gives 12, 14 gives 13 and 16 gives 15. Codes 0 to
    // 6 are their own item numbers, and codes from 23 up lie past the last item.
    if (code >= 17 && code <= 22) return code - 10;
    if (code >= 14 && code <= 16) return code - 1;
    return code;
}

const InputRecord kInputs{
    .calls = {TC_GetInputRange, TC_SetInputRange, TC_GetChannelStatus, TC_SetChannelStatus, TC_GetAI},
    .ranges = kRanges,
    .item_for_code = item_for_code,
    .initial_item = 0,
    .group_caption = "Tarvix 7373 Module Function",
    .group = {8, 184, 529, 377},
    .channels = 8,
    .first_line = 16,
    .line_step = 24,
    .last_text_enabled = true,
    .close_clears_texts = true,
};

// The channels plus the cold-junction group. Every Open starts a CJC
// calibration and zeroes the offset, as the module's procedure expects.
class TcPanel : public ModulePanel {
public:
    explicit TcPanel(DemoFrame& frame) : frame_(frame), inputs_(frame, kInputs) {
        // The parent is the input panel's own group, so inputs_ has to exist before this body
        // runs. Eight channel lines from 16 in steps of 24 end at 208, where this group starts;
        // another channel count or step means moving it.
        QGroupBox* cjc = group_box(inputs_.group(), "GroupBox4", "CJC Calibration", {8, 208, 513, 161});
        label(cjc, {"Label3", "<1>SHORT channel 0.", {16, 16}});
        label(cjc, {"Label5", "<2>WARM the module up about  30 mins.", {16, 32}});
        label(cjc,
              {"Label6", "<3>Use a temperature emulation device to send temperature signal to the module.", {16, 48}});
        label(cjc, {"Label7", "<4>ifthe reading value is different from the signal,adjust the CJC value.", {16, 64}});
        label(cjc, {"Label8", "CJC temperature=", {32, 88}});
        temperature_ = edit_box(cjc, "txtTemperature", {128, 88, 145, 21}, false);
        label(cjc, {"Label9", "Adjust the CJC offset(-99.99 to +99.99 'c)=", {16, 128}});
        offset_ = edit_box(cjc, "txtCJCOffset", {224, 120, 129, 21}, false);
        execute_ = button(cjc, "cmdExecute", "Execute", {392, 120, 113, 33});
        QObject::connect(execute_, &QPushButton::clicked, cjc, [this] { execute_clicked(); });
    }

    void open(uint32_t handle) override {
        offset_->setEnabled(true);
        inputs_.open(handle);
        // The temperature is read after both writes, so the first value shown was asked for once
        // the zero offset had been sent.
        TC_CalibrateCJC(handle);
        TC_SetCJCOffset(handle, 0.0);
        read_cjc(handle);
        // Matches the offset just sent; read_number accepts the plus sign, so Execute can send
        // this text as it stands.
        offset_->setText("+0.0");
        execute_->setEnabled(true);
    }

    void tick(uint32_t handle) override {
        inputs_.tick(handle);
        read_cjc(handle);
    }

    // Touches controls only, because the connection is already released at this point.
    void close() override {
        inputs_.close();
        offset_->setEnabled(false);
        execute_->setEnabled(false);
        temperature_->clear();
        offset_->clear();
    }

private:
    void read_cjc(uint32_t handle) {
        double celsius = 0;
        // A failed read leaves the last temperature in the box, and the next tick tries again.
        if (succeeded(TC_GetCJCValue(handle, &celsius))) temperature_->setText(fixed2(celsius));
    }

    void execute_clicked() {
        std::optional<double> offset = read_number(offset_->text());
        if (!offset) {
            show_message(&frame_, QString::fromLatin1(kNotANumber));
            return;
        }
        // The handle is asked from the frame at each click, as the panel stores none. Text such as
        // "2,5" arrives here as 2.5.
        TC_SetCJCOffset(frame_.handle(), *offset);
    }

    DemoFrame& frame_;
    InputPanel inputs_;
    QLineEdit* temperature_;
    QLineEdit* offset_;
    QPushButton* execute_;
};

}  // namespace

std::unique_ptr<DemoFrame> make_vek7373() {
    auto window = std::make_unique<DemoFrame>(kFrame);
    window->set_panel(std::make_unique<TcPanel>(*window));
    return window;
}

}  // namespace tarvix::demo
