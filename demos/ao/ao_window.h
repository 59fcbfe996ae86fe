// Vek7319: the analog output module's window.
#pragma once

#include <memory>

#include "demo_frame.h"

namespace tarvix::demo {

std::unique_ptr<DemoFrame> make_vek7319();

}  // namespace tarvix::demo
