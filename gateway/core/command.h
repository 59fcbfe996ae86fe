// A command from `<prefix>/<module>/set`: checked against the module's model before
// anything is sent, then carried out through the catalog library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <tarvix/TarvixModr.h>
#include <nlohmann/json.hpp>

namespace tarvix::gateway {

struct CommandResult {
    nlohmann::json id;  // echoed from the request, null when it had none
    std::string error;  // empty: done
};

// Carries out `body` on `handle`. A malformed, oversized, too deeply nested or unknown
// request is refused before anything is sent; then `confirm` makes sure the module is
// there with `model` (its refusal, "" when it is; it may open a fresh link, so `handle`
// is read after it), and out-of-range or wrong-model values
// are refused against `model` before any write.
CommandResult run_command(const uint32_t& handle, const TarvixModelInfo* model, const std::string& body,
                          const std::function<std::string()>& confirm);

// The id of a request as far as it can be read, for answering one that is refused unread.
nlohmann::json command_id(const std::string& body);

}  // namespace tarvix::gateway
