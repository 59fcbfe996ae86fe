// What the input modules share: readings, channel
// states and alarm settings, each told once over a description of the model.
// Every function returns a status byte; the library adds its error base.
#pragma once

#include <cstdint>

#include "snmp_traps.h"
#include "tarvix/alarm_info.h"

namespace tarvix::frame {

struct InputModule {
    uint32_t base;                    // error base of the model's own functions
    uint32_t channels;                // 8 or 4; readings are input registers 1..channels
    int32_t disable_register;         // channel disable mask, bit c set = channel c off
    uint8_t channel_bits;             // bits of the mask that belong to a channel
    int32_t alarm_info_register = 0;  // 0: the model has no alarm settings
    uint8_t alarm_info_bits = 0;      // bits of the alarm info that are sent
    TrapRegisters traps;
};

// Readings of one channel (channel's low byte, passed on unchecked) or all (255).
uint8_t get_readings(const InputModule& m, uint32_t handle, uint32_t channel, double* values);

// Reads the disable mask; keeps the channels switched on beside the link (cache_key::kChannelMask)
// and stores them in *enable_mask when it is not null. The setter below keeps or forgets the same.
uint8_t get_channel_status(const InputModule& m, uint32_t handle, uint8_t* enable_mask);
// The channels switched on as kept beside the link, while younger than cache_key::kSettingsMaxAgeMs;
// false, *enable_mask untouched, when they must be read from the module.
bool cached_channel_mask(uint32_t handle, uint8_t* enable_mask);
// Channel 255 writes `value`'s low byte as the disable mask; channels 0-7 switch
// one channel; any other channel is refused with 8.
uint8_t set_channel_status(const InputModule& m, uint32_t handle, uint32_t channel, uint32_t value);

// First limit at register 15 + 2c, second at 14 + 2c; channels beyond the model's are refused.
uint8_t set_alarm_limits(const InputModule& m, uint32_t handle, uint32_t channel, double first, double second,
                         uint32_t request);
uint8_t get_alarm_limits(const InputModule& m, uint32_t handle, uint32_t channel, double* first, double* second);

uint8_t get_alarm_info(const InputModule& m, uint32_t handle, uint8_t* value);
uint8_t set_alarm_info(const InputModule& m, uint32_t handle, TarvixAlarmInfo* info);

}  // namespace tarvix::frame
