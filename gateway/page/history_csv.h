// A module's readings as CSV for a spreadsheet: one line per channel of each reading.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/reading.h"

namespace tarvix::gateway {

// One text cell as written: quoted where it holds a comma, a quote or a line break; a cell
// a spreadsheet would take as a formula (starting with '=', '+', '-', '@', a tab or a
// carriage return) is quoted and led by an apostrophe, so it stays text.
std::string csv_text(std::string_view text);

// The header line and a line per channel of each reading: time (UTC, ISO 8601), Unix ms,
// module, channel, value (empty unless good), unit, quality, alarm.
std::string readings_csv(const std::string& module, const std::vector<Reading>& readings);

}  // namespace tarvix::gateway
