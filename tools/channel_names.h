// Channel names as the catalog gives them, for the tool's arguments and rows: a channel
// argument is its number or its name ("do3"); a former spelling ("DO3", an analog
// output's "ch1") is taken and noted once on stderr.
#pragma once

#include <string>
#include <string_view>

#include "commands.h"

namespace tarvix::tool {

// Channel `text` of family `family` (TARVIX_FAMILY_*) of the session's module: a number
// below the family's count or a name of that family; UsageError otherwise.
int channel_argument(const Session& s, std::string_view text, uint32_t family, std::string_view what);

// The catalog's name of channel `index` of family `family` on the session's model: "ao1".
std::string channel_name(const Session& s, uint32_t family, int index);

}  // namespace tarvix::tool
