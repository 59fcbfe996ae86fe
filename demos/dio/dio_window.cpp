/*
 * Builds the window for a digital module with 14 inputs and 8 outputs, shown as check boxes. On
 * open and on each poll the frame has the panel read both bit patterns and set the boxes from
 * them. Input boxes only display, whereas an output box sends its state whenever it changes,
 * whether the operator or a poll changed it. The frame's handle decides whether such a change
 * reaches the module: at zero nothing is sent.
 */
#include "dio_window.h"

#include "controls.h"
#include "tarvix/Tarvix7386r.h"

namespace tarvix::demo {
namespace {

// This program's frame has a layout of its own, the watchdog group inside the system group.
const FrameRecord kFrame{
    .caption = "Tarvix 7386 Vek Sample",
    .window = {178, 134, 569, 432},
    .system_caption = "Tarvix7386 System",
    .layout =
        {
            .system_group = {0, 0, 561, 201},
            .address_label = {"Label1", "IP Address", {12, 30}},
            .address = {89, 26, 160, 21},
            .open = {257, 24, 65, 25},
            .close = {257, 56, 65, 25},
            .name_label = {"Label2", "Module  Name", {12, 125}},
            .name = {89, 121, 160, 21},
            .firmware_label = {"Label3", "FM Version", {12, 152}},
            .firmware = {89, 148, 160, 21},
            .watchdog_in_system_group = true,
            .watchdog_group = {336, 0, 225, 201},
            .watchdog = {24, 32, 97, 17},
            .timeout_label = {24, 60},
            .timeout = {24, 80, 161, 21},
            .update = {24, 144, 161, 25},
        },
    .close_unchecks_watchdog = true,
    .window_close_releases = true,
};

constexpr int kInputs = 14;
constexpr int kOutputs = 8;
// The first eight inputs and the eight outputs share these columns; inputs 8 to 13 use the second
// row's six.
constexpr int kFirstRowLeft[] = {16, 84, 153, 221, 290, 358, 427, 496};
constexpr int kSecondRowLeft[] = {16, 84, 152, 221, 289, 358};
constexpr int kInputTop[] = {31, 59};
constexpr int kOutputTop = 104;

// Input 9, for example, takes kSecondRowLeft[1] and the second top, so it sits at 84, 59. n must
// stay below kInputs, or the second table is read past its end.
QRect input_place(int n) {
    return n < 8 ? QRect(kFirstRowLeft[n], kInputTop[0], 41, 17) : QRect(kSecondRowLeft[n - 8], kInputTop[1], 41, 17);
}

class DioPanel : public ModulePanel {
public:
    explicit DioPanel(DemoFrame& frame) : frame_(frame) {
        QGroupBox* group = group_box(&frame, "GroupBox3", "Tarvix7386 Module Function", {0, 200, 561, 193});
        for (int n = 0; n < kInputs; ++n)
            inputs_[n] = check_box(group, QString("DI%1").arg(n), QString("DI%1").arg(n), input_place(n));
        for (int n = 0; n < kOutputs; ++n) {
            outputs_[n] = check_box(group, QString("DO%1").arg(n), QString("DO%1").arg(n),
                                    {kFirstRowLeft[n], kOutputTop, 41, 17});
            // Runs for the operator's click and for a state the module reported.
            QObject::connect(outputs_[n], &QCheckBox::toggled, group, [this, n](bool on) {
                if (frame_.handle() != 0) DIO_SetDO(frame_.handle(), static_cast<uint32_t>(n), on ? 1 : 0);
            });
        }
        safety_ = button(group, "SetS", "SetSafety", {340, 131, 91, 25});
        power_on_ = button(group, "SetP", "SetPowerOn", {444, 131, 91, 25});
        QObject::connect(safety_, &QPushButton::clicked, group, [this] { DIO_SetSafetyDO(frame_.handle()); });
        QObject::connect(power_on_, &QPushButton::clicked, group, [this] { DIO_SetPowerOnDO(frame_.handle()); });
    }

    // The boxes take the module's state before the operator can click them, so a first click
    // starts from what was read.
    void open(uint32_t handle) override {
        show_patterns(handle);
        set_controls_enabled(true);
    }

    void tick(uint32_t handle) override { show_patterns(handle); }

    // Input boxes are cleared, but output boxes keep their last state until the next open. At that
    // point only boxes that differ from the module's pattern change.
    void close() override {
        for (QCheckBox* input : inputs_) input->setChecked(false);
        set_controls_enabled(false);
    }

private:
    // An output box that changes writes its new state back to the module. A
    // failed read shows nothing, so nothing is written back from it.
    void show_patterns(uint32_t handle) {
        uint8_t in[2] = {};
        uint8_t out = 0;
        if (!succeeded(DIO_GetDIO(handle, in, &out))) return;
        // Eight inputs to a byte, lowest bit first: input 10 is bit 2 of in[1], so in[1] = 0x04
        // checks DI10.
        for (int n = 0; n < kInputs; ++n) inputs_[n]->setChecked((in[n / 8] >> (n % 8)) & 1u);
        // setChecked emits toggled only when the state differs, so a steady pattern causes no
        // writes. With out = 0x05, DO0 and DO2 end up checked.
        for (int n = 0; n < kOutputs; ++n) outputs_[n]->setChecked((out >> n) & 1u);
    }

    // The input boxes are missing on purpose of display: check_box creates them disabled, and they
    // stay that way.
    void set_controls_enabled(bool on) {
        for (QCheckBox* output : outputs_) output->setEnabled(on);
        safety_->setEnabled(on);
        power_on_->setEnabled(on);
    }

    DemoFrame& frame_;
    QCheckBox* inputs_[kInputs];
    QCheckBox* outputs_[kOutputs];
    QPushButton* safety_;
    QPushButton* power_on_;
};

}  // namespace

std::unique_ptr<DemoFrame> make_vek7386() {
    auto window = std::make_unique<DemoFrame>(kFrame);
    window->set_panel(std::make_unique<DioPanel>(*window));
    return window;
}

}  // namespace tarvix::demo
