// One module as the configuration names it: where it is, what it must be, how it is polled.
#pragma once

#include <string>
#include <vector>

namespace tarvix::gateway {

struct ModuleConfig {
    std::string name;
    std::string address;                // "a.b.c.d:port"
    std::string model = "auto";         // or a model code the module must answer
    double interval = 1.0;              // seconds between poll starts
    double deadband = 0.0;              // > 0: a channel is published only when it moved more than this
    double timeout = 1.0;               // response time-out in seconds ([gateway] timeout)
    std::vector<std::string> channels;  // empty: every channel
    int line = 0;                       // where it was configured, for messages

    bool operator==(const ModuleConfig& other) const {
        return name == other.name && address == other.address && model == other.model && interval == other.interval &&
               deadband == other.deadband && timeout == other.timeout && channels == other.channels;
    }
};

}  // namespace tarvix::gateway
