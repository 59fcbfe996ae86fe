// The channel families: the one home of channel names. Every reading, listing and
// lookup takes its spelling from this table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "catalog.h"

namespace tarvix::catalog {

struct Family {
    uint32_t id;              // TARVIX_FAMILY_*
    const char* stem;         // the name before the index: "di"
    const char* former_stem;  // the spelling before names were unified ("DI"), or null
    int32_t Model::*count;    // how many the model has
    bool writable;
    const char* unit;  // the unit where no range gives it, or null
};

// In the order MOD_ReadChannels lists channels.
std::span<const Family> families();
const Family& family(uint32_t id);

// "di3" into a name field of 16 bytes.
void name_channel(const Family& f, int32_t index, char (&field)[16]);

struct FoundChannel {
    const Family* family;
    int32_t index;
    bool deprecated;  // named by a former spelling
};

// Channel `name` of model `m`, by its name or a former spelling; nullopt when it has none.
std::optional<FoundChannel> find_channel(const Model& m, std::string_view name);

// Fills a channel record (size kept) with what the model alone says of the channel.
void describe_channel(const Family& f, int32_t index, TarvixChannelInfo* info);

}  // namespace tarvix::catalog
