// A command from `<prefix>/<module>/set`: checked against the module's model before
// anything is sent, then carried out through the catalog library.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>
#include <tarvix/TarvixModr.h>

namespace tarvix::gateway {

struct CommandResult {
    nlohmann::json id;  // echoed from the request, null when it had none
    std::string error;  // empty: done
};

// Carries out `body` on `handle`, whose module was detected as `model` (null: not known,
// so nothing is sent). A malformed, unknown, out-of-range or wrong-model request is
// refused before any transfer.
CommandResult run_command(uint32_t handle, const TarvixModelInfo* model, const std::string& body);

// The id of a request as far as it can be read, for answering one that is refused unread.
nlohmann::json command_id(const std::string& body);

}  // namespace tarvix::gateway
