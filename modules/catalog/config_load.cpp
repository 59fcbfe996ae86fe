/*
 * Answers each call with the module error base plus kInvalid, reading no argument.
 */
#include "catalog.h"
#include "guard.h"
extern "C" TARVIX_API uint32_t MOD_LoadConfig(uint32_t, const char*, uint32_t, char*, size_t) {
    return TARVIX_BASE_MOD + tarvix::catalog::kInvalid;
}
