// The input modules' library functions, one table per model library: the
// input family ops (inputs.cpp) call through it.
#pragma once

#include "catalog.h"
#include "tarvix/alarm_info.h"

namespace tarvix::catalog {

struct InputLib {
    uint32_t (*get_range)(uint32_t handle, uint8_t* code);
    uint32_t (*set_range)(uint32_t handle, uint32_t code);
    uint32_t (*get_values)(uint32_t handle, uint32_t channel, double* values);
    uint32_t (*get_mask)(uint32_t handle, uint8_t* enable_mask);
    uint32_t (*set_channel)(uint32_t handle, uint32_t channel, uint32_t value);
    // Null for a model without alarm settings.
    uint32_t (*set_limits)(uint32_t handle, uint32_t channel, double first, double second, uint32_t request);
    uint32_t (*get_limits)(uint32_t handle, uint32_t channel, double* first, double* second);
    uint32_t (*get_alarm_info)(uint32_t handle, uint8_t* value);
    uint32_t (*set_alarm_info)(uint32_t handle, TarvixAlarmInfo* info);
    uint8_t alarm_info_max;  // the highest alarm info value the module keeps
};

// The input family's ops, shared by every input model.
extern const Ops kInputOps;

// The range code in force, as the model library scales readings with it: the
// cached code where the library has cached one, else one range read.
uint8_t input_range(const Model& m, uint32_t handle, uint8_t* code);

}  // namespace tarvix::catalog
