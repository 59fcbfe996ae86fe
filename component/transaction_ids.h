// Transaction ids a module cannot foresee: a keyed hash (SipHash-2-4) of a
// counter, under a key drawn from the kernel's random source for each link.
// Seeing any number of ids tells nothing about the next one or about the key.
#pragma once

#include <cstdint>

namespace tarvix::component {

class TransactionIds {
public:
    TransactionIds() { rekey(); }

    // A new key: for a new link, and in a forked child, whose ids must not
    // repeat the ones its parent will use.
    void rekey();
    // The next id; never the same as the one before.
    uint16_t next();

private:
    uint64_t key_[2] = {0, 0};
    uint64_t counter_ = 0;
    uint16_t previous_ = 0;
};

}  // namespace tarvix::component
