// The module models the tool knows: what each offers and which library
// functions serve it. A command looks its needs up here instead of testing
// model codes.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarvix::tool {

// What a model offers; a command names the ones it needs.
enum Feature : unsigned {
    kInputs = 1u << 0,        // input channels read in a unit, one input range, channels on/off
    kAlarmLimits = 1u << 1,   // two alarm limits per channel
    kCjc = 1u << 2,           // cold-junction compensation
    kAnalogOutputs = 1u << 3, // outputs with a range each
    kDigital = 1u << 4,       // digital inputs, outputs and counters
    kTraps = 1u << 5,         // SNMP trap addresses
    kResetStatus = 1u << 6,   // a reset status register (the 7386 has its default command there)
};

using RangeText = const char* (*)(uint32_t code);
using GetRange = uint32_t (*)(uint32_t handle, uint8_t* code);
using SetRange = uint32_t (*)(uint32_t handle, uint32_t code);
using GetValues = uint32_t (*)(uint32_t handle, uint32_t channel, double* values);
using GetMask = uint32_t (*)(uint32_t handle, uint8_t* mask);
using SetChannel = uint32_t (*)(uint32_t handle, uint32_t channel, uint32_t value);
using SetLimits = uint32_t (*)(uint32_t handle, uint32_t channel, double first, double second, uint32_t request);
using GetLimits = uint32_t (*)(uint32_t handle, uint32_t channel, double* first, double* second);
using SetTrap = uint32_t (*)(uint32_t handle, uint32_t slot, const char* address);
using GetTraps = uint32_t (*)(uint32_t handle, uint32_t unused, char* list);

struct Model {
    const char* code;  // as SYS_GetModuleName reads it
    const char* title;
    unsigned features;
    int channels;      // input or output channels; digital: outputs
    int inputs;        // digital inputs
    RangeText range_name;
    RangeText range_unit;
    GetRange get_range;
    SetRange set_range;
    GetValues get_values;
    GetMask get_enabled;
    SetChannel set_enabled;
    SetLimits set_limits;
    GetLimits get_limits;
    SetTrap set_trap;
    GetTraps get_traps;
};

// The model whose code is `code`, or null.
const Model* find_model(std::string_view code);

// What a feature is called in a refusal: "input channels", "a CJC", ...
const char* feature_name(Feature feature);

// Digits after the point for a value in `unit`: the module's resolution.
int decimals_of(std::string_view unit);

}  // namespace tarvix::tool
