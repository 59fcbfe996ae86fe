// The module's configuration document through the catalog: read whole, one
// value by its key path, and applied with the catalog's report.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "commands.h"
#include "json_limits.h"

namespace tarvix::tool {

using Json = nlohmann::ordered_json;

// The bounds of any JSON the tool reads (files, the command line, the catalog's
// answers), checked before a parser or anything recursive sees the text: the
// catalog's own, so that the tool refuses no document the catalog would take.
inline constexpr size_t kLargestDocument = json_limits::kMaxBytes;  // bytes
inline constexpr int kDeepestDocument = json_limits::kMaxDepth;     // levels of objects and arrays

// Why `text` is beyond those bounds ("nested deeper than 64 levels ..."), or
// empty when it is within them. The depth is counted in one pass, no recursion.
std::string beyond_bounds(std::string_view text);

// `text` as JSON when it is within the bounds and well formed, else a
// discarded value (is_discarded()).
Json parse_bounded(std::string_view text);

// The text of a document file ("-": standard input); a usage error naming the
// file when it cannot be read or is larger than kLargestDocument. No more than
// the limit is read; the depth is left to the caller, which knows whether the
// file is one document or one per line.
std::string document_file(const std::string& path);

// The whole document as the module holds it now; throws ModuleError.
Json saved_config(const Session& s);

// The value at `path` ("outputs[2].slew_rate", "watchdog.timeout") of `doc`,
// or null when there is none.
const Json* value_at(const Json& doc, const std::string& path);
Json* value_at(Json& doc, const std::string& path);

// The refusal of a `path` that names nothing in `doc`, the document of the
// `model`: where an index runs past a list, the list's first and last index
// ("outputs[4]: the 7319 has outputs[0] to outputs[3]"), else the keys there are.
UsageError no_setting(const Json& doc, const std::string& path, std::string_view model);

// A value of the document as a field of a change row: its text for people
// ("-" for null or empty), its JSON for JSON rows.
Field json_field(const Json& value);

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
// holds something else after the load, report["differs"]; "nothing to change"
// (text only) when there are neither.
void print_changes(Session& s, const Json& report, bool dry_run);

}  // namespace tarvix::tool
