// A `<prefix>/<module>/set` request read into a typed command: size, depth, shape and keys are
// checked here, before anything is sent; the values are checked by the module's worker
// against the model that answers.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/command.h"

namespace tarvix::gateway {

struct JsonCommand {
    nlohmann::json id;  // echoed from the request, null when it had none
    Command command;
    std::string error;  // "" when `command` holds the request
};

// Reads `body`: a malformed, oversized, too deeply nested or unknown request is refused.
JsonCommand parse_json_command(const std::string& body);

}  // namespace tarvix::gateway
