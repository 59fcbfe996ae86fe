#include "catalog.h"
#include "guard.h"
extern "C" TARVIX_API uint32_t MOD_SaveConfig(uint32_t, char*, size_t, size_t*) {
    return TARVIX_BASE_MOD + tarvix::catalog::kInvalid;
}
