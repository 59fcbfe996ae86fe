/*
 * Shows an input module's range and one row per channel, with the library calls and layout taken
 * from a record. Opening reads the range and the mask of enabled channels, then the values; each
 * tick reads the values again. flags_ holds which channels are on and decides which are read. It
 * is set from the mask on open and by channel_toggled when a box changes.
 */
#include "input_panel.h"

#include "controls.h"
#include "demo_frame.h"
#include "numbers.h"

namespace tarvix::demo {

// The flags start false, so no channel is read until the module's mask or the operator turns one
// on.
InputPanel::InputPanel(DemoFrame& frame, const InputRecord& record)
    : frame_(frame), record_(record), flags_(record.channels, false) {
    QGroupBox* system = frame.system_group();
    label(system, {"InputRange", "Input Range", {8, 120}});
    QStringList items;
    for (const RangeItem& item : record.ranges) items << QString::fromLatin1(item.text);
    range_ = drop_down(system, "IR", items, {104, 120, 137, 21});
    range_->setCurrentIndex(record.initial_item);
    update_ = button(system, "UpdateIR", "Update", {248, 120, 65, 25});
    group_ = group_box(&frame, "GroupBox3", record.group_caption, record.group);
    for (int i = 0; i < record.channels; ++i) {
        // With a first line of 24 and a step of 32, channel 3 sits at 24 + 32 * 3 = 120.
        const int top = record.first_line + record.line_step * i;
        QCheckBox* check =
            check_box(group_, QString("Check%1").arg(i), QString("Channel %1").arg(i), {32, top, 97, 17});
        const bool enabled = record.last_text_enabled && i == record.channels - 1;
        texts_.push_back(edit_box(group_, QString("Text%1").arg(i), {136, top, 169, 21}, enabled));
        checks_.push_back(check);
        QObject::connect(check, &QCheckBox::toggled, group_, [this, i](bool on) { channel_toggled(i, on); });
    }
    QObject::connect(update_, &QPushButton::clicked, group_, [this] { update_clicked(); });
}

void InputPanel::open(uint32_t handle) {
    range_->setEnabled(true);
    update_->setEnabled(true);
    uint8_t code = 0;
    if (succeeded(record_.calls.get_range(handle, &code))) {
        const int item = record_.item_for_code(code);
        // A code without an item clears the selection, and update_clicked then sends nothing until
        // the operator chooses a range.
        range_->setCurrentIndex(item >= 0 && item < range_->count() ? item : -1);
    }
    for (int i = 0; i < record_.channels; ++i) {
        checks_[i]->setEnabled(true);
        texts_[i]->setEnabled(true);
    }
    // A failed read leaves boxes and flags as they are, so nothing is written back.
    uint8_t mask = 0;
    if (succeeded(record_.calls.get_status(handle, &mask))) {
        for (int i = 0; i < record_.channels; ++i) {
            // Bit i belongs to channel i: a mask of 0x81 turns on channels 0 and 7. The flag is
            // set here because a box already in the right state emits no signal.
            flags_[i] = (mask >> i) & 1u;
            checks_[i]->setChecked(flags_[i]);  // a change runs channel_toggled
        }
    }
    // Reading comes last, since it needs the flags, and a box changed above has just had its text
    // cleared.
    read_channels(handle);
}

void InputPanel::tick(uint32_t handle) { read_channels(handle); }

// Boxes and flags keep their state; the next successful open replaces them from the module's mask.
void InputPanel::close() {
    range_->setEnabled(false);
    update_->setEnabled(false);
    for (int i = 0; i < record_.channels; ++i) {
        checks_[i]->setEnabled(false);
        texts_[i]->setEnabled(false);
        if (record_.close_clears_texts) texts_[i]->clear();
    }
}

void InputPanel::channel_toggled(int channel, bool on) {
    if (frame_.handle() == 0) return;
    record_.calls.set_status(frame_.handle(), static_cast<uint32_t>(channel), on ? 1 : 0);
    flags_[channel] = on;
    // Removes the old reading, which would otherwise stay beside a channel that is off and no
    // longer read.
    texts_[channel]->clear();
}

void InputPanel::update_clicked() {
    const int item = range_->currentIndex();
    if (item < 0) return;
    record_.calls.set_range(frame_.handle(), record_.ranges[item].code);
}

// Channels that are off cost no library call. A failed read leaves the previous text in place and
// does not stop the channels after it.
void InputPanel::read_channels(uint32_t handle) {
    for (int i = 0; i < record_.channels; ++i) {
        double value = 0;
        if (flags_[i] && succeeded(record_.calls.get_ai(handle, static_cast<uint32_t>(i), &value)))
            texts_[i]->setText(fixed2(value));
    }
}

}  // namespace tarvix::demo
