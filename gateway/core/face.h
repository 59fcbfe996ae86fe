// What every face of the gateway (the JSON topics, Sparkplug B, Home Assistant discovery, the
// store, the page) is to the modules' workers: it hears each reading, status change and layout
// once, in the poll's typed form, and renders it its own way. A face that takes commands hands
// them to the plant itself (core/command.h) and hears each outcome alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/module_config.h"
#include "core/reading.h"

namespace tarvix::gateway {

// A face's own counts, for the metrics and the page.
struct FaceFigures {
    uint64_t sent = 0;     // messages handed to its consumer
    uint64_t refused = 0;  // commands it refused or saw refused
    bool connected = false;
};

class Face {
public:
    virtual ~Face() = default;
    // Connects or starts its threads; called once, before the first reading.
    virtual void start() {}
    // Leaves as its consumers expect (a last status, a death certificate) after the last reading.
    virtual void stop() {}
    // The modules served here: at start and after each reload.
    virtual void set_modules(const std::vector<ModuleConfig>& modules) { (void)modules; }
    // A poll's readings of one module.
    virtual void take_reading(const Reading& reading) = 0;
    // A module's status when it changes (and again whenever the worker publishes it).
    virtual void take_status(const ModuleStatus& status) = 0;
    // A module's channels as detected, and again whenever a range in force changes; sent
    // before the reading it concerns. Faces that do not describe channels ignore it.
    virtual void take_layout(const ModuleLayout& layout) { (void)layout; }
    // The module is no longer served here: whatever the face keeps of it goes.
    virtual void forget(const std::string& module) = 0;
    virtual FaceFigures figures() const { return {}; }
};

}  // namespace tarvix::gateway
