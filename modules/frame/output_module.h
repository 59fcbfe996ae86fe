// What the analog output modules share: outputs and power-on values, each told
// once over a description of the model. Every function returns a status byte;
// the library adds its error base.
#pragma once

#include <cstdint>

#include "snmp_traps.h"

namespace tarvix::frame {

// The most output channels a description may give (the size of the read buffers).
constexpr uint8_t kMaxOutputChannels = 16;

struct OutputModule {
    uint32_t base;       // error base of the model's functions
    uint8_t channels;    // at most kMaxOutputChannels
    int32_t slew_rates;  // slew rate codes, four channels a register, 4 bits each; read together with the ranges
    int32_t ranges;      // output range codes, the same packing
    int32_t power_on;    // power-on value of channel c at power_on + c
    int32_t outputs;     // output count of channel c at outputs + c
    double counts_per_unit;
    TrapRegisters traps;
};

// Writes channel `channel`'s output as value x counts_per_unit rounded half away from
// zero; a channel beyond the model's, or a value with no 16-bit count, is refused with 8.
uint8_t set_output(const OutputModule& m, uint32_t handle, uint32_t channel, double value);

// Reads every output in one transfer; fills values[0] with the one channel asked for,
// or values[0..channels-1] for all (255). Another channel is refused with 8.
uint8_t get_outputs(const OutputModule& m, uint32_t handle, uint32_t channel, double* values);

// Stores channel `channel`'s present output as its power-on value (the command word).
uint8_t set_power_on(const OutputModule& m, uint32_t handle, uint32_t channel);

// Reads `channels` power-on registers from the channel's own (from the first for all),
// as the module expects; keeps the first for one channel, every one for all (255).
uint8_t get_power_on(const OutputModule& m, uint32_t handle, uint32_t channel, uint16_t* words);

}  // namespace tarvix::frame
