/*
 * Builds the application and the window and runs the event loop. In screenshot mode, timers press
 * Open, later grab the window and print its control values, and then close it, so the same loop
 * serves an unattended run. An exception while the window is being made or set up ends in a
 * message and exit code 1.
 */
#include "program.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <exception>

#include "demo_frame.h"
#include "messages.h"

namespace tarvix::demo {
namespace {

constexpr int kScreenshotPollMs = 3000;

// What the window shows, one control per item: "MN=<model> WD=off Text0=21.50 ...".
QString readings(const DemoFrame& window) {
    QStringList parts;
    for (const QLineEdit* edit : window.findChildren<QLineEdit*>())
        if (!edit->text().isEmpty() && edit->objectName() != "IA") parts << edit->objectName() + "=" + edit->text();
    for (const QComboBox* list : window.findChildren<QComboBox*>())
        parts << list->objectName() + "=\"" + list->currentText() + "\"";
    for (const QCheckBox* box : window.findChildren<QCheckBox*>())
        parts << box->objectName() + (box->isChecked() ? "=on" : "=off");
    return parts.join(' ');
}

void take_screenshot(DemoFrame& window, const QString& path) {
    auto* open = window.findChild<QPushButton*>("Open");
    // The zero delay holds the click back until the event loop runs.
    QTimer::singleShot(0, &window, [open] { open->click(); });
    QTimer::singleShot(kScreenshotPollMs, &window, [&window, path] {
        const bool saved = window.grab().save(path);
        std::printf("%s: %s\n%s\n", saved ? "screenshot" : "could not save", qPrintable(path),
                    qPrintable(readings(window)));
        std::fflush(stdout);
        window.close();
    });
}

}  // namespace

int run_program(int argc, char** argv, const WindowFactory& make_window) {
    QApplication app(argc, argv);
    try {
        // Declared inside the try block, so the window is destroyed before app, which widgets must
        // not outlive.
        std::unique_ptr<DemoFrame> window = make_window();
        const QStringList arguments = QApplication::arguments();
        // Two entries are the program name and an address; with any other number the default
        // address stays.
        if (arguments.size() == 2) window->set_address(arguments[1]);
        window->show();
        const QString screenshot = qEnvironmentVariable("TARVIX_DEMO_SCREENSHOT");
        if (!screenshot.isEmpty()) take_screenshot(*window, screenshot);
        return QApplication::exec();
    } catch (const std::exception& e) {
        show_message(nullptr, QString::fromLocal8Bit(e.what()));
        return 1;
    }
}

}  // namespace tarvix::demo
