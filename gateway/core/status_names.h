// How a module's state and the reason behind it read to an operator: one table, used by the
// status page's answers and served to the page's scripts. Logs and metrics keep the kit's
// own wording (SYS_GetStatusText); none of this reaches them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/reading.h"

namespace tarvix::gateway {

// One module state: its key as the page's answers carry it (state_name), its words for an
// operator, and its place when the worst come first (0 first).
struct StateWording {
    ModuleState state;
    std::string_view key;
    std::string_view label;
    int rank;
};

// One reason a module is not online, by the status byte behind it. `with_models` replaces
// `text` when the module's answered and expected models are both known ({found}, {expected}).
struct ReasonWording {
    uint32_t byte;
    std::string_view text;
    std::string_view with_models;
};

extern const StateWording kStateWordings[];
extern const size_t kStateWordingCount;
extern const ReasonWording kReasonWordings[];
extern const size_t kReasonWordingCount;

// The operator's label of `state` ("not yet polled" before the first poll).
std::string_view state_label(ModuleState state);

// The reason of `status` in an operator's words: from its status code where it has one; the
// gateway's own words (a code of 0) as they are. Never a library's name or a hex byte.
std::string operator_reason(const ModuleStatus& status);

// The table as JSON for the page: {"states":[{key,label,rank}...],"reasons":[text...]}.
std::string status_names_json();

}  // namespace tarvix::gateway
