// Channel names as the catalog gives them, for the faces of the gateway: a configuration's
// channel list, a command naming a channel, a Sparkplug metric. A former spelling ("DI3",
// "counter 2", an analog output's "ch1") is taken as the name it became and logged once a
// spelling.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <tarvix/TarvixModr.h>

namespace tarvix::gateway {

// Every channel name of model `model` ("7386"), in the order its readings list them;
// empty for a model the catalog does not know.
std::vector<std::string> channel_names(const std::string& model);

// The name of channel `index` of family `family` (TARVIX_FAMILY_*) of model `model`: "ao1";
// "" when the model has no such channel.
std::string channel_name(const std::string& model, uint32_t family, long index);

// Channel `name` of model `model` by its name or a former spelling; nullopt when it has none.
std::optional<TarvixChannelInfo> find_channel(const std::string& model, const std::string& name);

// Whether reading channel `name` of model `model` is among `listed`, a configuration's
// names in any spelling the catalog takes.
bool channel_listed(const std::vector<std::string>& listed, const std::string& model, const std::string& name);

}  // namespace tarvix::gateway
