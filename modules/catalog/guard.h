// Every MOD_ export adds the error base once, here, and lets no exception
// cross the C interface (the configuration code allocates and parses).
#pragma once

#include <cstdint>

#include "catalog.h"

namespace tarvix::catalog {

template <typename Body>
uint32_t exported(Body&& body) noexcept {
    try {
        return TARVIX_BASE_MOD + body();
    } catch (...) {
        // Only memory exhaustion gets here; nothing further is sent.
        return TARVIX_BASE_MOD + kInvalidArgument;
    }
}

}  // namespace tarvix::catalog
