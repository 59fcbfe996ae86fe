/*
 * Builds the window for a four-channel output module: a frame with a panel that sets outputs and
 * shows their present values. The frame drives the panel: open fills the lists and values from the
 * module, tick refreshes the values on each poll, and close disables the controls after the
 * connection has gone. Buttons act in between, taking the connection from the frame's handle. The
 * slew rate list depends on the output range, so it has to be rebuilt before a slew rate code is
 * selected in it.
 */
#include "ao_window.h"

#include <array>

#include "controls.h"
#include "messages.h"
#include "numbers.h"
#include "tarvix/Tarvix7319r.h"

namespace tarvix::demo {
namespace {

const FrameRecord kFrame{
    .caption = "Tarvix 7319 Vek Sample",
    .window = {245, 141, 568, 477},
    .system_caption = "Tarvix System Function",
    .layout = kStandardLayout,
};

constexpr int kChannels = 4;

// Item number = output range code.
const QStringList kOutputRanges = {"0~+10V", "+/-10V", "0~20mA"};

// Item number = slew rate code; the texts are the rates of the range the list
// was built for. The current range has no list of its own.
const std::array<QStringList, 2> kSlewRates = {
    QStringList{"immediate change", "0.0625", "0.125", "0.25", "0.5", "1.0", "2.0", "4.0", "8.0", "16.0", "32.0",
                "64.0"},
    QStringList{"immediate change", "0.125", "0.25", "0.5", "1.0", "2.0", "4.0", "8.0", "16.0", "32.0", "64.0",
                "128.0"},
};

// The object names and position of one channel's group box; the index in the table is the channel
// number sent to the library.
struct ChannelPlace {
    const char* group;
    const char* label;
    QRect at;
};
constexpr ChannelPlace kChannelPlaces[kChannels] = {
    {"GroupBox4", "Label5", {8, 16, 249, 105}},
    {"GroupBox6", "Label7", {8, 128, 249, 105}},
    {"GroupBox5", "Label8", {272, 16, 249, 105}},
    {"GroupBox7", "Label9", {272, 128, 249, 105}},
};

class AoPanel : public ModulePanel {
public:
    // Range and slew rate go into the frame's system group, below the identity boxes, while the
    // channels get a group on the form. The slew rate list starts empty and is first filled when a
    // range that has a list is read or chosen.
    explicit AoPanel(DemoFrame& frame) : frame_(frame) {
        QGroupBox* system = frame.system_group();
        label(system, {"Label3", "Slew Rate", {8, 112}});
        slew_rate_ = drop_down(system, "cmoSlewRate", {}, {104, 112, 137, 21});
        update_ = button(system, "UpdateIR", "Update", {248, 112, 65, 25});
        label(system, {"OnputRange", "Onput Range", {8, 144}});
        range_ = drop_down(system, "cmbOutputRange0", kOutputRanges, {104, 144, 137, 21});
        QGroupBox* module = group_box(&frame, "GroupBox3", "Tarvix 7319 Module Function", {8, 184, 529, 241});
        for (int n = 0; n < kChannels; ++n) {
            const ChannelPlace& place = kChannelPlaces[n];
            QGroupBox* group = group_box(module, place.group, qPrintable(QString("Channel %1").arg(n)), place.at);
            label(group, {place.label, "AO Value", {16, 24}});
            set_text_[n] = edit_box(group, QString("txtSetAO%1").arg(n), {80, 24, 81, 21}, true);
            value_[n] = edit_box(group, QString("txtAO%1").arg(n), {80, 64, 81, 21}, true);
            set_ao_[n] = button(group, QString("cmdSetAO%1").arg(n), "Set AO", {168, 24, 75, 25});
            set_power_[n] = button(group, QString("cmdSetPower%1").arg(n), "Set Power", {166, 64, 75, 25});
            QObject::connect(set_ao_[n], &QPushButton::clicked, group, [this, n] { set_ao_clicked(n); });
            QObject::connect(set_power_[n], &QPushButton::clicked, group,
                             [this, n] { AO_SetPowerOnValue(frame_.handle(), static_cast<uint32_t>(n)); });
        }
        // Only the operator's choice rebuilds the slew rate list; Open's selection does not.
        QObject::connect(range_, &QComboBox::activated, module, [this](int item) {
            build_slew_rates(item);
            select_first_slew_rate();
        });
        QObject::connect(update_, &QPushButton::clicked, module, [this] { update_clicked(); });
    }

    // The lists show channel 0's settings only; the other channels' settings are read into config
    // but not displayed. If the configuration cannot be read, both lists stay as they were.
    void open(uint32_t handle) override {
        slew_rate_->setEnabled(true);
        range_->setEnabled(true);
        update_->setEnabled(true);
        read_outputs(handle);
        TarvixOutputConfig config{};
        if (succeeded(AO_GetConfig(handle, &config))) {
            // A code beyond the list selects nothing, and update_clicked then refuses to send.
            // With three ranges, code 2 shows 0~20mA and code 3 shows no selection.
            range_->setCurrentIndex(config.range[0] < range_->count() ? config.range[0] : -1);
            // This must come before the slew rate is selected: rebuilding clears the list and its
            // selection, and the count checked on the next line is that of the new list.
            build_slew_rates(range_->currentIndex());
            slew_rate_->setCurrentIndex(config.slew_rate[0] < slew_rate_->count() ? config.slew_rate[0] : -1);
        }
        set_controls_enabled(true);
    }

    void tick(uint32_t handle) override { read_outputs(handle); }

    // The frame has already released the connection and zeroed its handle, so this only changes
    // controls. The range selection and the last values stay visible.
    void close() override {
        select_first_slew_rate();
        slew_rate_->setEnabled(false);
        range_->setEnabled(false);
        update_->setEnabled(false);
        set_controls_enabled(false);
    }

private:
    // One call reads the four channels together. On failure the boxes keep their previous values.
    // The operator's set boxes are not touched, so a poll cannot overwrite a number being typed.
    void read_outputs(uint32_t handle) {
        double values[kChannels] = {};
        if (!succeeded(AO_GetAO(handle, TARVIX_ALL_CHANNELS, values))) return;
        for (int n = 0; n < kChannels; ++n) value_[n]->setText(general(values[n]));
    }

    // Range 0 or 1 picks its own list. Range 2, the current range, and -1, no selection, have
    // none, so the list already present stays.
    void build_slew_rates(int range) {
        if (range < 0 || range >= static_cast<int>(kSlewRates.size())) return;
        slew_rate_->clear();
        slew_rate_->addItems(kSlewRates[range]);
    }

    void select_first_slew_rate() {
        if (slew_rate_->count() > 0) slew_rate_->setCurrentIndex(0);
    }

    // The value boxes are left out: they are created enabled and stay so, with or without a
    // connection.
    void set_controls_enabled(bool on) {
        for (int n = 0; n < kChannels; ++n) {
            set_ao_[n]->setEnabled(on);
            set_power_[n]->setEnabled(on);
            set_text_[n]->setEnabled(on);
        }
    }

    // Every channel gets the one range and slew rate shown.
    void update_clicked() {
        const int range = range_->currentIndex();
        const int slew_rate = slew_rate_->currentIndex();
        // An index of -1 means no selection; cast to uint8_t it would be sent as 255.
        if (range < 0 || slew_rate < 0) return;
        TarvixOutputConfig config{};
        for (int n = 0; n < kChannels; ++n) {
            config.range[n] = static_cast<uint8_t>(range);
            config.slew_rate[n] = static_cast<uint8_t>(slew_rate);
        }
        config.request = 3;
        AO_SetConfig(frame_.handle(), &config);
    }

    // Text without a number would otherwise drive the output to zero.
    void set_ao_clicked(int n) {
        std::optional<double> value = read_number(set_text_[n]->text());
        if (!value) {
            show_message(&frame_, QString::fromLatin1(kNotANumber));
            return;
        }
        AO_SetAO(frame_.handle(), static_cast<uint32_t>(n), *value);
    }

    // The controls belong to their Qt parents, so the pointers below are not deleted here. The
    // frame owns this panel, which makes the reference back to it valid for the panel's life.
    DemoFrame& frame_;
    QComboBox* slew_rate_;
    QComboBox* range_;
    QPushButton* update_;
    QLineEdit* set_text_[kChannels];
    QLineEdit* value_[kChannels];
    QPushButton* set_ao_[kChannels];
    QPushButton* set_power_[kChannels];
};

}  // namespace

std::unique_ptr<DemoFrame> make_vek7319() {
    auto window = std::make_unique<DemoFrame>(kFrame);
    window->set_panel(std::make_unique<AoPanel>(*window));
    return window;
}

}  // namespace tarvix::demo
