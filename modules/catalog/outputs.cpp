// MOD_SetOutput, MOD_GetOutput: analog or digital outputs by the model's ops.
#include <cmath>

#include "catalog.h"
#include "guard.h"

using namespace tarvix;
using namespace tarvix::catalog;

extern "C" {

TARVIX_API uint32_t MOD_SetOutput(uint32_t handle, int32_t channel, double value) {
    return exported([&]() -> uint8_t {
        // NaN is refused for every model before the module is contacted. Infinity goes on to the
        // model's op, and the digital one refuses it because it is neither 0 nor 1.
        if (std::isnan(value)) return kInvalidArgument;
        const Model* m = nullptr;
        if (uint8_t status = detect(handle, &m, nullptr, 0); status != kOk) return status;
        // The input models leave this op null, so setting an output on them ends here.
        if (m->ops->set_output == nullptr) return kInvalidArgument;
        return m->ops->set_output(*m, handle, channel, value);
    });
}

TARVIX_API uint32_t MOD_GetOutput(uint32_t handle, int32_t channel, double* value) {
    return exported([&]() -> uint8_t {
        if (value == nullptr) return kInvalidArgument;
        const Model* m = nullptr;
        if (uint8_t status = detect(handle, &m, nullptr, 0); status != kOk) return status;
        // Null for the same models as set_output: a 7373, 7362 or 7341 has no outputs to read.
        if (m->ops->get_output == nullptr) return kInvalidArgument;
        return m->ops->get_output(*m, handle, channel, value);
    });
}

}  // extern "C"
