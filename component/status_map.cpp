/*
 * Turns the errno of a failed libmodbus call into a status byte and a decision on whether to drop
 * the link.
 */
#include "status_map.h"

#include <cerrno>
#include <modbus.h>

#include "tarvix/OrvamApisR.h"

namespace tarvix::component {

Failure classify_errno(int err) {
    if (err > MODBUS_ENOBASE && err <= EMBXGTAR) {
        // A well-formed exception answer: the link is fine.
        return {static_cast<uint8_t>(ORVAM_EXCEPTION_BASE + (err - MODBUS_ENOBASE)), false};
    }
    switch (err) {
        case ETIMEDOUT:
            return {ORVAM_TIMEOUT, true};
        case EMBBADCRC:
        case EMBBADDATA:
        case EMBBADEXC:
        case EMBUNKEXC:
        case EMBMDATA:
        case EMBBADSLAVE:
            return {ORVAM_INVALID_RESPONSE, true};
        // The one errno outside the exception range that leaves the link usable.
        case EINVAL:
            return {ORVAM_INVALID_ARGUMENT, false};
        // Whatever is not listed, 0 included, counts as a lost link.
        default:
            return {ORVAM_CONNECTION_LOST, true};
    }
}

}  // namespace tarvix::component
