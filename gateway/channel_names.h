// The channel names a model's readings carry, for checking a configuration's channel list
// before any module is reached. The catalog lists no names without a module, so they are
// derived from its channel counts the way its readings name them: "ch0".. for input and
// analog output channels, "DI0".., "DO0".. and "counter 0".. for digital I/O.
#pragma once

#include <string>
#include <vector>

#include <tarvix/TarvixModr.h>

namespace tarvix::gateway {

std::vector<std::string> channel_names(const TarvixModelInfo& model);

}  // namespace tarvix::gateway
