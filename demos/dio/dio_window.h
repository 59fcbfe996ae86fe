// Vek7386: the digital I/O module's window.
#pragma once

#include <memory>

#include "demo_frame.h"

namespace tarvix::demo {

std::unique_ptr<DemoFrame> make_vek7386();

}  // namespace tarvix::demo
