// The start of every demo program.
#pragma once

#include <functional>
#include <memory>

namespace tarvix::demo {

class DemoFrame;

using WindowFactory = std::function<std::unique_ptr<DemoFrame>()>;

// Creates the application and the one window and runs until the window closes.
// One argument replaces the default address in IA. With TARVIX_DEMO_SCREENSHOT
// set to a file name, the window presses Open, polls for three seconds, saves a
// picture of itself there, prints the file name and what it shows, and closes.
int run_program(int argc, char** argv, const WindowFactory& make_window);

}  // namespace tarvix::demo
