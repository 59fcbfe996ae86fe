// Connection open and close; the connection objects live in OrvamApisR.
#include "tarvix/Tamlin.h"

extern "C" {

TARVIX_API uint32_t Sorel_Open(uint32_t* cell, const char* address) { return Orvam_CreateConnection(cell, address); }

TARVIX_API uint32_t Sorel_Close(uint32_t handle) { return Orvam_DestroyConnection(handle); }
}
