// tarvix read: every channel of one or more modules, once or at an interval.
#pragma once

#include <string>
#include <vector>

#include "options.h"
#include "rows.h"

namespace tarvix::tool {

// Reads `addresses` once, or every --interval seconds until --count readings
// or a signal. A poll that fails writes an error row (and the reason on
// standard error) and the polling goes on, so that the kit can reconnect.
// Returns the number of failed polls.
int run_read(const CommandLine& line, Output& out, const std::vector<std::string>& addresses);

}  // namespace tarvix::tool
