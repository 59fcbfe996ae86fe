// Vek7373: the thermocouple module's window.
#pragma once

#include <memory>

#include "demo_frame.h"

namespace tarvix::demo {

std::unique_ptr<DemoFrame> make_vek7373();

}  // namespace tarvix::demo
