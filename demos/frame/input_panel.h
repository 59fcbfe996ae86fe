// The module part shared by the three input programs: the input range list in
// the system group and one line per channel (a check box that switches the
// channel, an edit box with its reading). The program supplies its library
// calls and list through an InputRecord.
#pragma once

#include <QRect>
#include <cstdint>
#include <span>
#include <vector>

#include "module_panel.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace tarvix::demo {

class DemoFrame;

struct InputCalls {
    uint32_t (*get_range)(uint32_t handle, uint8_t* code);
    uint32_t (*set_range)(uint32_t handle, uint32_t code);
    uint32_t (*get_status)(uint32_t handle, uint8_t* enable_mask);
    uint32_t (*set_status)(uint32_t handle, uint32_t channel, uint32_t value);
    uint32_t (*get_ai)(uint32_t handle, uint32_t channel, double* value);
};

// One item of the range list: its text and the range code it sends.
struct RangeItem {
    const char* text;
    uint8_t code;
};

struct InputRecord {
    InputCalls calls;
    std::span<const RangeItem> ranges;
    // The list item that shows a code read from the module; outside the list: none.
    int (*item_for_code)(uint8_t code);
    int initial_item;  // -1: none
    const char* group_caption;
    QRect group;
    int channels;
    int first_line;  // top of channel 0's line
    int line_step;
    bool last_text_enabled;  // the last reading's box starts enabled
    bool close_clears_texts;
};

class InputPanel : public ModulePanel {
public:
    InputPanel(DemoFrame& frame, const InputRecord& record);
    void open(uint32_t handle) override;
    void tick(uint32_t handle) override;
    void close() override;
    // The module group, for programs that add controls to it.
    QGroupBox* group() const { return group_; }

private:
    void channel_toggled(int channel, bool on);
    void update_clicked();
    void read_channels(uint32_t handle);

    DemoFrame& frame_;
    const InputRecord& record_;
    QComboBox* range_;
    QPushButton* update_;
    QGroupBox* group_;
    std::vector<QCheckBox*> checks_;
    std::vector<QLineEdit*> texts_;
    std::vector<bool> flags_;  // channel read on every tick
};

}  // namespace tarvix::demo
