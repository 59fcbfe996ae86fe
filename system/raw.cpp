/*
 * Offers the component's raw register and bit transfers, and its trace handler, as exports of the
 * system library. Each call forwards its arguments untouched and returns the component's result as
 * it is, without adding the system base. The transfers bypass the helpers of register_io.h, so
 * before_transfer is not asked and the area, range and buffer length are left to the component to
 * judge.
 */
#include "tarvix/TarvixAPIr.h"

extern "C" {

TARVIX_API uint32_t SYS_ReadModuleValues(uint32_t handle, int32_t area, int32_t first, uint16_t* buffer, int32_t length,
                                         int32_t count) {
    return Orvam_ReadModuleValues(handle, area, first, buffer, length, count);
}

TARVIX_API uint32_t SYS_WriteModuleValues(uint32_t handle, int32_t first, const uint16_t* buffer, int32_t length,
                                          int32_t count, int32_t reserved) {
    return Orvam_WriteModuleValues(handle, first, buffer, length, count, reserved);
}

TARVIX_API uint32_t SYS_ReadDiscreteModuleValues(uint32_t handle, int32_t area, int32_t first, uint8_t* buffer,
                                                 int32_t length, int32_t count) {
    return Orvam_ReadDiscreteModuleValues(handle, area, first, buffer, length, count);
}

TARVIX_API uint32_t SYS_WriteDiscreteModuleValues(uint32_t handle, int32_t first, const uint8_t* buffer, int32_t length,
                                                  int32_t count, int32_t reserved) {
    return Orvam_WriteDiscreteModuleValues(handle, first, buffer, length, count, reserved);
}
}

extern "C" TARVIX_API uint32_t SYS_SetTraceHandler(OrvamTraceHandler handler, void* context) {
    return Orvam_SetTraceHandler(handler, context);
}
