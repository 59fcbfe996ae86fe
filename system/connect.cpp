/*
 * Opens, tunes and releases links to a module by passing the calls on to the component, and checks
 * address text locally without needing a link. Results differ by call: the time-out calls on an
 * open handle add the system base to the status byte, while opening with time-outs adds it only to
 * a refused argument.
 */
#include "dotted_quad.h"
#include "status_byte.h"
#include "tarvix/Tamlin.h"
#include "tarvix/TarvixAPIr.h"

using namespace tarvix;

namespace {

// The component's refusal of a time-out is the system library's invalid argument.
uint32_t timeouts_result(uint32_t component) {
    uint8_t status = status_of(component);
    return status == ORVAM_INVALID_ARGUMENT ? TARVIX_BASE_SYSTEM + kInvalidArgument : component;
}

}  // namespace

extern "C" {

TARVIX_API uint32_t SYS_Install(uint32_t* cell, const char* address) { return Sorel_Open(cell, address); }

TARVIX_API uint32_t SYS_InstallWithTimeouts(uint32_t* cell, const char* address, int32_t connect_ms,
                                            int32_t response_ms) {
    // A null cell is the component's refusal, as for SYS_Install.
    if (cell == nullptr) return ORVAM_INVALID_ARGUMENT;
    // With a null cell already ruled out, an invalid argument from here is reported as the system
    // library's own.
    return timeouts_result(Orvam_CreateConnectionWithTimeouts(cell, address, connect_ms, response_ms));
}

TARVIX_API uint32_t SYS_SetTimeouts(uint32_t handle, int32_t connect_ms, int32_t response_ms) {
    // The translated result may already carry the base, so it is cut back to its status byte
    // before the base is added.
    return TARVIX_BASE_SYSTEM + status_of(timeouts_result(Orvam_SetTimeouts(handle, connect_ms, response_ms)));
}

TARVIX_API uint32_t SYS_GetTimeouts(uint32_t handle, int32_t* connect_ms, int32_t* response_ms) {
    return TARVIX_BASE_SYSTEM + status_of(Orvam_GetTimeouts(handle, connect_ms, response_ms));
}

TARVIX_API uint32_t SYS_Release(uint32_t handle) { return Sorel_Close(handle); }

TARVIX_API uint32_t SYS_CheckAddress(const char* text) {
    return address::parse_dotted_quad(text) ? kOk : kInvalidArgument;
}
}
