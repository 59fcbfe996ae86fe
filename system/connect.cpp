#include "tarvix/Tamlin.h"
#include "tarvix/TarvixAPIr.h"

extern "C" {

TARVIX_API uint32_t SYS_Install(uint32_t* cell, const char* address) { return Sorel_Open(cell, address); }

TARVIX_API uint32_t SYS_Release(uint32_t handle) { return Sorel_Close(handle); }

}
