/*
 * Turns a module state into its fixed lower-case word; a value outside the enum also gives
 * "unknown".
 */
#include "core/reading.h"

namespace tarvix::gateway {

const char* state_name(ModuleState state) {
    switch (state) {
        case ModuleState::Online: return "online";
        case ModuleState::Offline: return "offline";
        case ModuleState::WrongModel: return "wrong model";
        case ModuleState::Unknown: break;
    }
    return "unknown";
}

}  // namespace tarvix::gateway
