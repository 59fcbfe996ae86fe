// The value cache keys of every library in the kit, each fact under one key named
// once here. The component keeps the values per link and empties them whenever a
// link ends or begins, so each one is a fact read from the module on this link.
#pragma once

#include <cstdint>

namespace tarvix::cache_key {

// clang-format off
constexpr uint32_t kFirmware    = 5;   // firmware word, as SYS_GetModuleFirmware read it
constexpr uint32_t kInputRange  = 35;  // input range code in force (input modules), as last read or written
constexpr uint32_t kModelCode   = 36;  // model code, as SYS_GetModuleName or a model library's check read it
constexpr uint32_t kChannelMask = 37;  // channels switched on (input modules, bit c = channel c) + 0x100, as last read or written
// clang-format on

static_assert(kFirmware != kInputRange && kFirmware != kModelCode && kInputRange != kModelCode &&
                  kChannelMask != kFirmware && kChannelMask != kInputRange && kChannelMask != kModelCode,
              "one fact under each key");

// The settings another client may change (the range in force and the channels switched on) are
// read again once their copy is this old, so such a change shows within this window. A change
// made through the kit replaces the copy at once.
constexpr uint32_t kSettingsMaxAgeMs = 10000;

}  // namespace tarvix::cache_key
