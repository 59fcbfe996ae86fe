/*
 * Runs the part of the window that the demos share: connecting, showing the module's identity, the
 * watchdog settings and a timed poll. Open installs the connection, fills the boxes, hands the
 * handle to the panel and then starts the timer, whose ticks go to the panel. Close undoes this in
 * reverse, stopping the timer before the handle is released. handle_ is the state that ties it
 * together: zero means no connection, and handlers that may run without one test it first.
 */
#include "demo_frame.h"

#include <QCloseEvent>
#include <QFont>
#include <QFontDatabase>
#include <QTimer>
#include <cstring>

#include "controls.h"
#include "messages.h"
#include "numbers.h"
#include "tarvix/TarvixAPIr.h"

namespace tarvix::demo {
namespace {

constexpr int kPollMs = 1000;
constexpr uint32_t kIdentitySize = 20;

// The identity call fills a zeroed buffer; a failed call leaves it empty.
QString identity(uint32_t (*read)(uint32_t, char*, uint32_t), uint32_t handle) {
    char buffer[kIdentitySize] = {};
    read(handle, buffer, kIdentitySize);
    // strnlen keeps the length within the buffer, so a name that fills the 20 bytes without a
    // terminator is still read correctly.
    return QString::fromLatin1(buffer, static_cast<qsizetype>(strnlen(buffer, kIdentitySize)));
}

}  // namespace

// Only a reference to the record is kept, so the record must outlive the window; the demos pass
// constants at namespace scope. Without a connection only the address box and Open are enabled.
DemoFrame::DemoFrame(const FrameRecord& record) : record_(record) {
    const FrameLayout& l = record.layout;
    setWindowTitle(QString::fromLatin1(record.caption));
    setGeometry(record.window);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(8);
    setFont(font);

    system_group_ = group_box(this, "GroupBox1", record.system_caption, l.system_group);
    label(system_group_, l.address_label);
    address_ = edit_box(system_group_, "IA", l.address, true);
    address_->setText(QString::fromLatin1(kDefaultAddress));
    open_ = button(system_group_, "Open", "Open", l.open, true);
    label(system_group_, l.name_label);
    name_ = edit_box(system_group_, "MN", l.name, false);
    label(system_group_, l.firmware_label);
    firmware_ = edit_box(system_group_, "FV", l.firmware, false);
    close_ = button(system_group_, "Close", "Close", l.close);

    // The watchdog group's position is relative to this parent, so the flag and the rectangle in
    // the layout must agree.
    QWidget* holder = l.watchdog_in_system_group ? static_cast<QWidget*>(system_group_) : this;
    QGroupBox* dog = group_box(holder, "GroupBox2", "Watch Dog", l.watchdog_group);
    watchdog_ = check_box(dog, "WD", "Watch Dog", l.watchdog);
    label(dog, {"Label4", "Watch Dog Timer", l.timeout_label});
    timeout_ = edit_box(dog, "WDT", l.timeout, false);
    update_ = button(dog, "Update", "Update", l.update);

    timer_ = new QTimer(this);
    timer_->setObjectName("Timer1");
    timer_->setInterval(kPollMs);

    connect(open_, &QPushButton::clicked, this, &DemoFrame::open_clicked);
    connect(close_, &QPushButton::clicked, this, &DemoFrame::close_clicked);
    connect(watchdog_, &QCheckBox::toggled, this, &DemoFrame::watchdog_toggled);
    connect(update_, &QPushButton::clicked, this, &DemoFrame::update_clicked);
    connect(timer_, &QTimer::timeout, this, [this] {
        if (panel_ && handle_ != 0) panel_->tick(handle_);
    });
}

// Covers a window destroyed while still connected. If closeEvent has already released the
// connection, the handle is zero and no second release is made.
DemoFrame::~DemoFrame() { release(); }

void DemoFrame::set_panel(std::unique_ptr<ModulePanel> panel) { panel_ = std::move(panel); }

void DemoFrame::set_address(const QString& address) { address_->setText(address); }

void DemoFrame::open_clicked() {
    const QString text = address_->text();
    if (text.isEmpty()) {
        show_message(this, QStringLiteral("Please input IP address!"));
        return;
    }
    // When the record leaves Open enabled here, it is disabled further down, after the identity
    // has been shown.
    if (record_.open_disabled_during_install) open_->setEnabled(false);
    // The temporary UTF-8 copy lives until the end of this statement, long enough for the call to
    // read it.
    const uint32_t result = SYS_Install(&handle_, text.toUtf8().constData());
    if (!succeeded(result)) {
        // Only the status byte is shown, in decimal: a result of 0x0105 is reported as 5.
        show_message(this, QStringLiteral("Function SYS_Install returns error code: %1!").arg(result & 0xFFu));
        open_->setEnabled(true);
        return;
    }
    name_->setText(identity(SYS_GetModuleName, handle_));
    firmware_->setText(identity(SYS_GetModuleFirmware, handle_));
    open_->setEnabled(false);

    // Only a state that was actually read goes into the box; its toggled
    // handler then restates a changed state to the module.
    int32_t on = 0;
    double timeout = 0;
    if (succeeded(SYS_GetWatchDogConfig(handle_, &on, &timeout))) {
        watchdog_->setChecked(on != 0);
        timeout_->setText(fixed2(timeout));
    }
    watchdog_->setEnabled(true);
    timeout_->setEnabled(true);
    update_->setEnabled(true);
    close_->setEnabled(true);

    // The panel is opened before the timer starts, so its first tick finds the controls already
    // set up.
    if (panel_) panel_->open(handle_);
    timer_->start();
}

void DemoFrame::close_clicked() {
    // The timer goes first so that no tick can use a released handle.
    timer_->stop();
    close_->setEnabled(false);
    SYS_Release(handle_);
    // This has to precede the unchecking below: watchdog_toggled then sees no connection and makes
    // no library call. The panel's close relies on the same zero.
    handle_ = 0;
    watchdog_->setEnabled(false);
    timeout_->setEnabled(false);
    update_->setEnabled(false);
    open_->setEnabled(true);
    if (record_.close_unchecks_watchdog) watchdog_->setChecked(false);
    timeout_->clear();
    name_->clear();
    firmware_->clear();
    if (panel_) panel_->close();
}

void DemoFrame::watchdog_toggled(bool on) {
    if (handle_ == 0) return;
    if (on) SYS_EnableWatchDog(handle_);
    else SYS_DisableWatchDog(handle_);
}

// Sends the check box state along with the time, so the time can be changed without switching the
// watchdog. Text that is not a number is reported and nothing is sent.
void DemoFrame::update_clicked() {
    std::optional<double> timeout = read_number(timeout_->text());
    if (!timeout) {
        show_message(this, QString::fromLatin1(kNotANumber));
        return;
    }
    SYS_SetWatchDogConfig(handle_, watchdog_->isChecked() ? 1 : 0, *timeout);
}

// Without the record's flag, closing the window leaves the connection and the poll running until
// the window is destroyed.
void DemoFrame::closeEvent(QCloseEvent* event) {
    if (record_.window_close_releases) release();
    event->accept();
}

// May be called repeatedly, as the zeroed handle stops a second SYS_Release. Unlike close_clicked
// it leaves the controls and the panel alone, because the window is going away.
void DemoFrame::release() {
    timer_->stop();
    if (handle_ != 0) SYS_Release(handle_);
    handle_ = 0;
}

}  // namespace tarvix::demo
