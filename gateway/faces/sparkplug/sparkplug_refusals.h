// The refusals of one device command, for its single log line: how many, and the first
// few metrics with their reasons, however many metrics the command held.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarvix::gateway::sparkplug {

// Refused metrics a log line names; the rest are counted.
constexpr size_t kRefusalsNamed = 4;

class Refusals {
public:
    // `what`: the metric as the command named it, already made printable and short.
    void add(const std::string& what, const std::string& why);
    size_t count() const { return count_; }
    // "ao9: no such metric; ch0: not an output and 12 more".
    std::string summary() const;

private:
    size_t count_ = 0;
    std::vector<std::string> named_;
};

}  // namespace tarvix::gateway::sparkplug
