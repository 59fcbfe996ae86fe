/* Module connections (library Tamlin). Results as in OrvamApisR.h. */
#ifndef TARVIX_TAMLIN_H
#define TARVIX_TAMLIN_H

#include "OrvamApisR.h"

TARVIX_BEGIN_DECLS

/* Connects to the module at `address` ("a.b.c.d" or "a.b.c.d:port", port 502
 * by default) and stores a nonzero handle in *cell. On any failure *cell is 0:
 * ORVAM_INVALID_ADDRESS for bad text (nothing is attempted), ORVAM_CONNECT_REFUSED,
 * _TIMED_OUT, _UNREACHABLE or _FAILED when the module cannot be reached,
 * ORVAM_INVALID_ARGUMENT for a null cell. */
TARVIX_API uint32_t Sorel_Open(uint32_t *cell, const char *address);

/* Closes the connection and ends the handle; ORVAM_INVALID_HANDLE if it is not live. */
TARVIX_API uint32_t Sorel_Close(uint32_t handle);

TARVIX_END_DECLS

#endif
