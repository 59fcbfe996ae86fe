// What a libmodbus failure means to a caller, and whether the link is still usable.
#pragma once

#include <cstdint>

namespace tarvix::component {

struct Failure {
    uint8_t status;
    bool drop_link;  // the socket can no longer be trusted to pair answers with requests
};

Failure classify_errno(int err);

}  // namespace tarvix::component
