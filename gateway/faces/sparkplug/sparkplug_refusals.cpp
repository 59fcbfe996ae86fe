/*
 * Counts each refusal but keeps the text of only the first kRefusalsNamed: 16 refusals give four
 * reasons and "and 12 more".
 */
#include "faces/sparkplug/sparkplug_refusals.h"

namespace tarvix::gateway::sparkplug {

void Refusals::add(const std::string& what, const std::string& why) {
    ++count_;
    if (named_.size() < kRefusalsNamed) named_.push_back(what + ": " + why);
}

std::string Refusals::summary() const {
    std::string out;
    for (const auto& one : named_) out += (out.empty() ? "" : "; ") + one;
    if (count_ > named_.size()) out += " and " + std::to_string(count_ - named_.size()) + " more";
    return out;
}

}  // namespace tarvix::gateway::sparkplug
