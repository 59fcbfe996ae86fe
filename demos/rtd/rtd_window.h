// Vek7341: the RTD module's window.
#pragma once

#include <memory>

#include "demo_frame.h"

namespace tarvix::demo {

std::unique_ptr<DemoFrame> make_vek7341();

}  // namespace tarvix::demo
