// The window every demo program shows: connection, identity, watchdog, the
// one-second poll and the window's end. The module part is a ModulePanel.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>

#include "frame_record.h"
#include "module_panel.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTimer;

namespace tarvix::demo {

class DemoFrame : public QWidget {
public:
    explicit DemoFrame(const FrameRecord& record);
    ~DemoFrame() override;

    void set_panel(std::unique_ptr<ModulePanel> panel);
    // Zero while no connection is open.
    uint32_t handle() const { return handle_; }
    QGroupBox* system_group() const { return system_group_; }
    // Replaces the default address, e.g. with the one the program was started with.
    void set_address(const QString& address);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void open_clicked();
    void close_clicked();
    void watchdog_toggled(bool on);
    void update_clicked();
    void release();

    const FrameRecord& record_;
    std::unique_ptr<ModulePanel> panel_;
    uint32_t handle_ = 0;
    QGroupBox* system_group_;
    QLineEdit* address_;
    QPushButton* open_;
    QPushButton* close_;
    QLineEdit* name_;
    QLineEdit* firmware_;
    QCheckBox* watchdog_;
    QLineEdit* timeout_;
    QPushButton* update_;
    QTimer* timer_;
};

// Whether a library result reports success (status byte 0).
inline bool succeeded(uint32_t result) { return (result & 0xFFu) == 0; }

}  // namespace tarvix::demo
