// What the three input modules (7362, 7373, 7341) share: readings, channel
// states and alarm settings, each told once over a description of the model.
#pragma once

#include <cstdint>

#include "tarvix/alarm_info.h"

namespace tarvix::frame {

struct InputModule {
    uint32_t base;              // error base of the model's own functions
    uint32_t channels;          // 8 or 4; readings are input registers 1..channels
    int32_t disable_register;   // channel disable mask, bit c set = channel c off
    uint8_t channel_bits;       // bits of the mask that belong to a channel
    int32_t alarm_info_register;
    uint8_t alarm_info_bits;    // bits of the alarm info that are sent
};

// Readings of one channel (channel's low byte, passed on unchecked) or all (255).
uint32_t get_readings(const InputModule& m, uint32_t handle, uint32_t channel, double* values);

uint32_t get_channel_status(const InputModule& m, uint32_t handle, uint8_t* enable_mask);
// Channel 255 writes `value`'s low byte as the disable mask; channels 0-7 switch
// one channel; any other channel is refused with base + 8.
uint32_t set_channel_status(const InputModule& m, uint32_t handle, uint32_t channel, uint32_t value);

// First limit at register 15 + 2c, second at 14 + 2c; channels beyond the model's are refused.
uint32_t set_alarm_limits(const InputModule& m, uint32_t handle, uint32_t channel, double first, double second,
                          uint32_t request);
uint32_t get_alarm_limits(const InputModule& m, uint32_t handle, uint32_t channel, double* first, double* second);

uint32_t get_alarm_info(const InputModule& m, uint32_t handle, uint8_t* value);
uint32_t set_alarm_info(const InputModule& m, uint32_t handle, TarvixAlarmInfo* info);

}  // namespace tarvix::frame

// Defines a library's exported range, reading and channel-state functions over its InputModule.
#define TARVIX_DEFINE_INPUT_FUNCTIONS(prefix, module)                                                     \
    extern "C" TARVIX_API uint32_t prefix##_GetInputRange(uint32_t handle, uint8_t* code) {              \
        return tarvix::frame::get_input_range(handle, code);                                              \
    }                                                                                                     \
    extern "C" TARVIX_API uint32_t prefix##_SetInputRange(uint32_t handle, uint32_t code) {              \
        return tarvix::frame::set_input_range(handle, code);                                              \
    }                                                                                                     \
    extern "C" TARVIX_API uint32_t prefix##_GetAI(uint32_t handle, uint32_t channel, double* values) {   \
        return tarvix::frame::get_readings(module, handle, channel, values);                              \
    }                                                                                                     \
    extern "C" TARVIX_API uint32_t prefix##_GetChannelStatus(uint32_t handle, uint8_t* enable_mask) {    \
        return tarvix::frame::get_channel_status(module, handle, enable_mask);                            \
    }                                                                                                     \
    extern "C" TARVIX_API uint32_t prefix##_SetChannelStatus(uint32_t handle, uint32_t channel, uint32_t value) { \
        return tarvix::frame::set_channel_status(module, handle, channel, value);                         \
    }

// Defines a library's exported alarm limit and alarm info functions over its InputModule.
#define TARVIX_DEFINE_ALARM_FUNCTIONS(prefix, module)                                                     \
    extern "C" TARVIX_API uint32_t prefix##_GetAlarmInfo(uint32_t handle, uint8_t* value) {              \
        return tarvix::frame::get_alarm_info(module, handle, value);                                      \
    }                                                                                                     \
    extern "C" TARVIX_API uint32_t prefix##_SetAlarmInfo(uint32_t handle, TarvixAlarmInfo* info) {       \
        return tarvix::frame::set_alarm_info(module, handle, info);                                       \
    }                                                                                                     \
    extern "C" TARVIX_API uint32_t prefix##_SetAlarmLimits(uint32_t handle, uint32_t channel, double first, \
                                                           double second, uint32_t request) {             \
        return tarvix::frame::set_alarm_limits(module, handle, channel, first, second, request);          \
    }                                                                                                     \
    extern "C" TARVIX_API uint32_t prefix##_GetAlarmLimits(uint32_t handle, uint32_t channel, double* first, \
                                                           double* second) {                              \
        return tarvix::frame::get_alarm_limits(module, handle, channel, first, second);                   \
    }
