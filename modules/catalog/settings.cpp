// MOD_ settings functions: ranges, channels, alarm limits, through the model's ops.
#include "catalog.h"
#include "guard.h"

using namespace tarvix;
using namespace tarvix::catalog;

namespace {

// Finds the model and the op; 8 where the model has no such op.
template <typename Op, typename Call>
uint8_t with_op(uint32_t handle, Op Ops::*op, Call&& call) {
    // The model is detected on every call, before the op is looked up. A failed detection
    // therefore returns its own status, even for a setting that no model of that family would
    // have.
    const Model* m = nullptr;
    if (uint8_t status = detect(handle, &m, nullptr, 0); status != kOk) return status;
    if (m->ops->*op == nullptr) return kInvalidArgument;
    // Passes the op on already checked, so the callers' lambdas can call it without a null test of
    // their own.
    return call(*m, m->ops->*op);
}

}  // namespace

extern "C" {

TARVIX_API uint32_t MOD_GetRange(uint32_t handle, int32_t channel, uint32_t* code) {
    return exported([&]() -> uint8_t {
        if (code == nullptr) return kInvalidArgument;
        // The channel is handed on for models that set ranges per channel; the input op ignores
        // it, since all its channels share one range.
        return with_op(handle, &Ops::get_range, [&](const Model& m, auto op) { return op(m, handle, channel, code); });
    });
}

TARVIX_API uint32_t MOD_SetRange(uint32_t handle, int32_t channel, uint32_t code) {
    return exported([&]() -> uint8_t {
        // The code is not checked here but in the op, as the valid codes depend on the model. The
        // input op refuses a code that has no range name.
        return with_op(handle, &Ops::set_range, [&](const Model& m, auto op) { return op(m, handle, channel, code); });
    });
}

TARVIX_API uint32_t MOD_SetChannelEnabled(uint32_t handle, int32_t channel, int32_t on) {
    return exported([&]() -> uint8_t {
        // Any nonzero number switches the channel on, so -1 and 1 do the same.
        return with_op(handle, &Ops::set_enabled,
                       [&](const Model& m, auto op) { return op(m, handle, channel, on != 0); });
    });
}

TARVIX_API uint32_t MOD_GetChannelEnabled(uint32_t handle, int32_t channel, int32_t* on) {
    return exported([&]() -> uint8_t {
        if (on == nullptr) return kInvalidArgument;
        // The op writes a bool while the C interface uses int32_t, so the result passes through
        // this local, and *on changes only on success.
        bool enabled = false;
        uint8_t status = with_op(handle, &Ops::get_enabled,
                                 [&](const Model& m, auto op) { return op(m, handle, channel, &enabled); });
        if (status == kOk) *on = enabled ? 1 : 0;
        return status;
    });
}

TARVIX_API uint32_t MOD_GetSlewRate(uint32_t handle, int32_t channel, uint32_t* code) {
    return exported([&]() -> uint8_t {
        if (code == nullptr) return kInvalidArgument;
        // The input and digital families leave both slew rate ops null, so their modules answer
        // kInvalidArgument.
        return with_op(handle, &Ops::get_slew_rate,
                       [&](const Model& m, auto op) { return op(m, handle, channel, code); });
    });
}

TARVIX_API uint32_t MOD_SetSlewRate(uint32_t handle, int32_t channel, uint32_t code) {
    return exported([&]() -> uint8_t {
        return with_op(handle, &Ops::set_slew_rate,
                       [&](const Model& m, auto op) { return op(m, handle, channel, code); });
    });
}

TARVIX_API uint32_t MOD_GetDigitalModes(uint32_t handle, uint32_t* di_mode, uint32_t* do_mode) {
    return exported([&]() -> uint8_t {
        // The pointers go through unchecked on purpose: for the digital op a null one means that
        // this mode is not wanted.
        return with_op(handle, &Ops::get_modes,
                       [&](const Model& m, auto op) { return op(m, handle, di_mode, do_mode); });
    });
}

TARVIX_API uint32_t MOD_GetAlarmLimits(uint32_t handle, int32_t channel, double* low, double* high) {
    return exported([&]() -> uint8_t {
        // Both pointers are required at this level, although get_alarm_limits in the frame accepts
        // a null for a limit that is not wanted.
        if (low == nullptr || high == nullptr) return kInvalidArgument;
        return with_op(handle, &Ops::get_limits,
                       [&](const Model& m, auto op) { return op(m, handle, channel, low, high); });
    });
}

TARVIX_API uint32_t MOD_SetAlarmLimits(uint32_t handle, int32_t channel, double low, double high) {
    return exported([&]() -> uint8_t {
        // Having the op is not enough: kInputOps serves the 7373 too, whose library table has null
        // limit functions, so the op itself refuses the call there.
        return with_op(handle, &Ops::set_limits,
                       [&](const Model& m, auto op) { return op(m, handle, channel, low, high); });
    });
}

}  // extern "C"
