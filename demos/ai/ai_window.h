// Vek7362: the voltage and current input module's window.
#pragma once

#include <memory>

#include "demo_frame.h"

namespace tarvix::demo {

std::unique_ptr<DemoFrame> make_vek7362();

}  // namespace tarvix::demo
