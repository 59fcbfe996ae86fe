// The module's configuration document through the catalog: read whole, one
// value by its key path, and applied with the catalog's report.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "commands.h"

namespace tarvix::tool {

using Json = nlohmann::ordered_json;

// The whole document as the module holds it now; throws ModuleError.
Json saved_config(const Session& s);

// The value at `path` ("outputs[2].slew_rate", "watchdog.timeout") of `doc`,
// or null when there is none.
const Json* value_at(const Json& doc, const std::string& path);
Json* value_at(Json& doc, const std::string& path);

// The catalog's answer to a document.
struct LoadResult {
    uint32_t status;
    Json report;  // {"ok", "error": {"key", "reason"}, "changes": [...], "differs": [...]}
};

// Applies `document` (written nothing with `dry_run`).
LoadResult load_config(const Session& s, const std::string& document, bool dry_run);

// Throws the refusal of a load as a usage error (nothing was written) or a
// module error, naming the key and the reason the catalog gave.
void check_load(const LoadResult& result, const std::string& source);

// Prints one change row per entry of report["changes"] and, where the module
// holds something else after the load, report["differs"].
void print_changes(Session& s, const Json& report, bool dry_run);

}  // namespace tarvix::tool
