// MOD_ReadChannels: every channel of the module, by the model's own ops.
#include "catalog.h"
#include "guard.h"

using namespace tarvix;
using namespace tarvix::catalog;

extern "C" TARVIX_API uint32_t MOD_ReadChannels(uint32_t handle, TarvixReading* out, int32_t capacity, int32_t* count) {
    return exported([&]() -> uint8_t {
        // A capacity of 0 asks for the count alone; `out` is not touched then.
        if (count == nullptr || capacity < 0) return kInvalidArgument;
        if (capacity > 0 && (out == nullptr || out[0].size < sizeof(TarvixReading))) return kInvalidArgument;
        const Model* m = nullptr;
        if (uint8_t status = detect(handle, &m, nullptr, 0); status != kOk) return status;
        *count = channel_count(*m);
        if (capacity < *count) return kBufferTooSmall;
        for (int32_t c = 0; c < *count; ++c) {
            out[c] = TarvixReading{};
            out[c].size = sizeof(TarvixReading);
        }
        return m->ops->read_channels(*m, handle, out);
    });
}
