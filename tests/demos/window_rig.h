// A demo window connected to nothing yet and a simulated module it can open;
// the test drives the window by its controls and reads the module's request log.
#pragma once

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "demo_frame.h"
#include "messages.h"
#include "simulator.h"

namespace tarvix::test {

using demo::DemoFrame;
using sim::Area;
using sim::Request;

// Register numbers of the module's tables.
constexpr int kWatchdogSwitch = 1;
constexpr int kWatchdogTimeout = 2;  // tenths of a second
constexpr int kFirmware = 4;
constexpr int kModelCode = 5;
constexpr int kRangeCode = 11;
constexpr uint16_t kCommand = 0xFF00;

inline Request read_holding(int number, int count = 1) { return {3, number, count, {}}; }
inline Request read_inputs(int number, int count = 1) { return {4, number, count, {}}; }
inline Request write_holding(int number, uint16_t value) { return {6, number, 1, {value}}; }

// What every Open asks first: identity, then the watchdog state and time-out.
inline std::vector<Request> frame_open() {
    return {read_holding(kModelCode), read_holding(kFirmware), read_holding(kWatchdogSwitch),
            read_holding(kWatchdogTimeout)};
}

inline std::vector<Request> operator+(std::vector<Request> a, const std::vector<Request>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class WindowRig {
public:
    WindowRig(int model, std::unique_ptr<DemoFrame> (*make)()) : sim(model) {
        sim.set_live(false);
        sim.start();
        window = make();
        demo::set_message_sink([this](QWidget*, const QString& text) { messages.push_back(text.toStdString()); });
    }
    ~WindowRig() {
        window.reset();
        demo::set_message_sink({});
    }

    template <class W>
    W& get(const char* name) const {
        W* widget = window->findChild<W*>(QString::fromLatin1(name));
        if (widget == nullptr) throw std::runtime_error(std::string("no control ") + name);
        return *widget;
    }
    QLineEdit& edit(const char* name) const { return get<QLineEdit>(name); }
    QCheckBox& box(const char* name) const { return get<QCheckBox>(name); }
    QComboBox& list(const char* name) const { return get<QComboBox>(name); }
    QPushButton& button(const char* name) const { return get<QPushButton>(name); }
    std::string text(const char* name) const { return edit(name).text().toStdString(); }
    bool enabled(const char* name) const { return get<QWidget>(name).isEnabled(); }

    // The operator's actions. A disabled control ignores them.
    void click(const char* name) { get<QAbstractButton>(name).click(); }
    void type(const char* name, const QString& text) {
        if (enabled(name)) edit(name).setText(text);
    }
    // Choosing an item in the drop-down list, as its popup reports the choice.
    void choose(const char* name, int item) {
        QComboBox& l = list(name);
        if (!l.isEnabled()) return;
        l.setCurrentIndex(item);
        emit l.activated(item);
    }
    // One tick of the window's polling timer.
    void tick() {
        QTimer& timer = get<QTimer>("Timer1");
        ASSERT_TRUE(timer.isActive());
        QMetaObject::invokeMethod(&timer, "timeout", Qt::DirectConnection);
    }
    void open() {
        type("IA", QString::fromStdString(sim.address()));
        click("Open");
    }
    // The requests since the last call.
    std::vector<Request> requests() {
        std::vector<Request> log = sim.log();
        sim.clear_log();
        return log;
    }
    void set_holding(int number, uint16_t value) { sim.set(Area::HoldingRegisters, number, value); }
    void set_input(int number, uint16_t value) { sim.set(Area::InputRegisters, number, value); }
    // Fails the next request of `function` touching `number`.
    void fail_once(int function, int number) {
        sim::Fault fault;
        fault.function = function;
        fault.first = fault.last = number;
        sim.add_fault(fault);
    }

    sim::Simulator sim;
    std::unique_ptr<DemoFrame> window;
    std::vector<std::string> messages;
};

// Sets the default locale for the numbers a test shows and reads, then restores it.
class ScopedLocale {
public:
    explicit ScopedLocale(QLocale::Language language) : old_(QLocale()) { QLocale::setDefault(QLocale(language)); }
    ~ScopedLocale() { QLocale::setDefault(old_); }

private:
    QLocale old_;
};

// Saves a picture of the window under the build folder and checks that a
// label's text was drawn (a font exists): its picture holds dark glyph pixels.
inline void save_screenshot(DemoFrame& window, const char* name) {
    ASSERT_FALSE(QFontDatabase::families().isEmpty()) << "no font installed";
    window.show();
    QDir().mkpath(TARVIX_SCREENSHOT_DIR);
    const QString path = QString(TARVIX_SCREENSHOT_DIR) + "/" + name + ".png";
    EXPECT_TRUE(window.grab().save(path)) << path.toStdString();
    QLabel* label = window.findChild<QLabel*>("Label1");
    ASSERT_NE(label, nullptr);
    const QImage text = label->grab().toImage();
    int dark = 0;
    for (int y = 0; y < text.height(); ++y)
        for (int x = 0; x < text.width(); ++x) dark += qGray(text.pixel(x, y)) < 128;
    EXPECT_GT(dark, 20) << "the caption of Label1 shows no text";
}

}  // namespace tarvix::test

namespace tarvix::sim {
inline void PrintTo(const Request& r, std::ostream* os) {
    *os << "{fc " << r.function << ", #" << r.first << " x" << r.count;
    for (uint16_t v : r.values) *os << " " << v;
    *os << "}";
}
}  // namespace tarvix::sim
