// tarvix config: the module's whole configuration saved, loaded and changed
// one key at a time through the catalog's configuration documents.
#pragma once

#include <string>

#include "config_doc.h"

namespace tarvix::tool {

// Sets the value at `path` ("outputs[2].slew_rate") as the catalog takes the
// whole top-level key, and prints what the module held before and holds after
// (or, with `dry_run`, what would change).
void set_config_value(Session& s, const std::string& path, const Json& value, bool dry_run);

}  // namespace tarvix::tool
