// tarvix config: the module's whole configuration saved, loaded and changed
// one key at a time through the catalog's configuration documents.
#pragma once

#include <string>
#include <string_view>

#include "config_doc.h"

namespace tarvix::tool {

// Sets the value at `path` ("outputs[2].slew_rate") as the catalog takes the
// whole top-level key, and prints what the module held before and holds after
// (or, with `dry_run`, what would change).
void set_config_value(Session& s, const std::string& path, const Json& value, bool dry_run);

// Whether `text` is a file of lines that each name their module
// ({"module": ADDR, "config": {...}}, as config save of several writes), told
// by its first line that is not blank, even where that line is cut short.
bool names_modules(std::string_view text);

}  // namespace tarvix::tool
