// A program's module part: the controls and calls beyond the frame's.
#pragma once

#include <cstdint>

namespace tarvix::demo {

class ModulePanel {
public:
    virtual ~ModulePanel() = default;
    // After the frame's identity and watchdog steps of Open: enable the module
    // controls, read the module's settings and first values.
    virtual void open(uint32_t handle) = 0;
    // One poll of the module, once a second while connected.
    virtual void tick(uint32_t handle) = 0;
    // After the frame's own Close steps (the connection is already released).
    virtual void close() = 0;
};

}  // namespace tarvix::demo
