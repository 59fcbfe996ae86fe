// What one demo program's frame looks like and the few ways it behaves
// differently: one record per program, read by the frame, no branches per model.
#pragma once

#include <QPoint>
#include <QRect>

namespace tarvix::demo {

// A label: its object name, caption and top-left corner (it sizes itself).
struct LabelPlace {
    const char* name;
    const char* text;
    QPoint at;
};

// Where the frame's controls sit, in pixels at 96 dpi, relative to their group box.
struct FrameLayout {
    QRect system_group;
    LabelPlace address_label;
    QRect address;
    QRect open;
    QRect close;
    LabelPlace name_label;
    QRect name;
    LabelPlace firmware_label;
    QRect firmware;
    bool watchdog_in_system_group;  // else on the form
    QRect watchdog_group;
    QRect watchdog;
    QPoint timeout_label;
    QRect timeout;
    QRect update;
};

struct FrameRecord {
    const char* caption;
    QRect window;
    const char* system_caption;
    FrameLayout layout;
    // One model leaves Open enabled while it connects and disables it once the identity shows.
    bool open_disabled_during_install = true;
    // Close also clears the watchdog box (without a library call: the connection is gone).
    bool close_unchecks_watchdog = false;
    // Closing the window releases the connection at once, not only when the window is destroyed.
    bool window_close_releases = false;
};

// The frame layout that four of the five programs share; `watchdog_*` fields
// place the watchdog group on the form.
inline constexpr FrameLayout kStandardLayout{
    .system_group = {8, 8, 529, 169},
    .address_label = {"Label1", "IP Address", {8, 16}},
    .address = {104, 16, 137, 21},
    .open = {248, 16, 65, 25},
    .close = {249, 48, 65, 25},
    .name_label = {"Module_Name", "Module_Name", {8, 48}},
    .name = {104, 48, 137, 21},
    .firmware_label = {"Label2", "Firmware_ver", {8, 80}},
    .firmware = {104, 80, 137, 21},
    .watchdog_in_system_group = false,
    .watchdog_group = {336, 32, 193, 129},
    .watchdog = {16, 24, 97, 17},
    .timeout_label = {16, 44},
    .timeout = {16, 64, 161, 21},
    .update = {16, 96, 161, 25},
};

// The address that IA shows when the program is started without one.
inline constexpr const char* kDefaultAddress = "192.168.0.100";

}  // namespace tarvix::demo
