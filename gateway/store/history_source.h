// Where the status page's trends come from: the gateway's store of readings when it runs,
// else the live view's own short memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/reading.h"

namespace tarvix::gateway {

class HistorySource {
public:
    virtual ~HistorySource() = default;
    // The module's readings from `since` up to `until` (both included), oldest first, at
    // most `limit` of them.
    virtual std::vector<Reading> history(const std::string& module, std::chrono::system_clock::time_point since,
                                         std::chrono::system_clock::time_point until, size_t limit) = 0;
    // What the page says about the trend's reach: "since start" for a short memory.
    virtual std::string reach() const = 0;
};

}  // namespace tarvix::gateway
