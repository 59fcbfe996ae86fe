/* System library TarvixAPIr: connection, identity, watchdog, password and raw
 * register transfers, for every module model.
 *
 * "Component result" below is the register access component's result as it
 * comes back (status byte ORVAM_*, 0 on success, upper 24 bits 0); "status
 * code" is TARVIX_BASE_SYSTEM plus a status byte (status.h). Every function
 * but SYS_Install takes the handle that SYS_Install stored; a handle that is
 * not live gives status byte ORVAM_INVALID_HANDLE. A time-out is the longest a
 * call waits, whoever else uses the handle (see OrvamApisR.h). */
#ifndef TARVIX_TARVIXAPIR_H
#define TARVIX_TARVIXAPIR_H

#include "OrvamApisR.h"
#include "export.h"
#include "status.h"
#include "version.h"

/* Module password: `text` holds six characters (NUL bytes allowed) and a
 * seventh byte that SYS_GetPassword sets to NUL. */
typedef struct TarvixPassword {
    int32_t enabled; /* nonzero: the password is in force */
    char text[7];
} TarvixPassword;

TARVIX_STATIC_ASSERT(offsetof(TarvixPassword, enabled) == 0, "password layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixPassword, text) == 4, "password layout");
TARVIX_STATIC_ASSERT(sizeof(TarvixPassword) == 12, "password layout");

TARVIX_BEGIN_DECLS

/* Connects to the module at dotted IPv4 `address` (optionally ":port") and
 * stores the handle in *cell (0 on failure). Returns the component result. */
TARVIX_API uint32_t SYS_Install(uint32_t *cell, const char *address);

/* As SYS_Install, with this handle's own connect and response time-outs in
 * milliseconds (0: the process default, TARVIX_CONNECT_TIMEOUT_MS and
 * TARVIX_TIMEOUT_MS, else 2000 and 1000). Component result; a time-out outside
 * 0-3600000 gives TARVIX_BASE_SYSTEM + 8 with *cell 0 and nothing attempted. */
TARVIX_API uint32_t SYS_InstallWithTimeouts(uint32_t *cell, const char *address, int32_t connect_ms,
                                            int32_t response_ms);

/* Gives the handle new time-outs for its later calls and reconnects (0: the
 * process default). Status code; +8 with nothing changed for a time-out outside
 * 0-3600000. */
TARVIX_API uint32_t SYS_SetTimeouts(uint32_t handle, int32_t connect_ms, int32_t response_ms);

/* Stores the handle's time-outs in force, in milliseconds (null pointers are
 * skipped). Status code. */
TARVIX_API uint32_t SYS_GetTimeouts(uint32_t handle, int32_t *connect_ms, int32_t *response_ms);

/* Checks address text against the kit's one grammar of an IPv4 address: four
 * decimal numbers 0-255 separated by dots, without leading zeros, hex, short
 * forms or anything before or after (no port). 0 when it is one, 8 (no error
 * base) otherwise, a null text included. Sends nothing. */
TARVIX_API uint32_t SYS_CheckAddress(const char *text);

/* Closes the connection; the handle must not be used again. Component result. */
TARVIX_API uint32_t SYS_Release(uint32_t handle);

/* Reads holding registers 1000-1003 into *password. Status code; +8 for a null
 * record (no transfer); the record is untouched on failure. */
TARVIX_API uint32_t SYS_GetPassword(uint32_t handle, TarvixPassword *password);

/* Writes registers 1000-1003 one by one (all 0 when `enabled` is 0). Status
 * code; +8 for a null record; a failed write leaves earlier registers written. */
TARVIX_API uint32_t SYS_SetPassword(uint32_t handle, const TarvixPassword *password);

/* Writes 0x0F0F to register 5: the module restores its factory coefficients. Status code.
 * The name's spelling is the module's original API's, kept so that callers written against it link. */
TARVIX_API uint32_t SYS_ResotreCoeff(uint32_t handle);

/* Writes 0xFF00 (on) or 0 (off) to register 1. Component result. */
TARVIX_API uint32_t SYS_EnableWatchDog(uint32_t handle);
TARVIX_API uint32_t SYS_DisableWatchDog(uint32_t handle);

/* Writes 0xFF00 to register 3, resetting the watchdog. Component result. */
TARVIX_API uint32_t SYS_ResetWatchDog(uint32_t handle);

/* Switches the watchdog on (nonzero `on`) or off, then writes the time-out in
 * tenths, rounded half away from zero, to register 2. Component result of the
 * failed or last write. A time-out that is negative, NaN, infinite or whose
 * count exceeds 65535 (6553.55 and up) gives TARVIX_BASE_SYSTEM + 8, no transfer. */
TARVIX_API uint32_t SYS_SetWatchDogConfig(uint32_t handle, int32_t on, double timeout);

/* Reads register 1 into *on (1/0) and register 2 into *timeout (count x 0.1);
 * null pointers skip their read. Component result of the last read, or 0. */
TARVIX_API uint32_t SYS_GetWatchDogConfig(uint32_t handle, int32_t *on, double *timeout);

/* Reads register 5 (model code) or 4 (firmware) and writes it as "%X" text.
 * Component result; 0 for a null buffer and TARVIX_BASE_SYSTEM + 9 for a size
 * below 5, both without a transfer. Caches the value under key 36 or 5. */
TARVIX_API uint32_t SYS_GetModuleName(uint32_t handle, char *buffer, uint32_t size);
TARVIX_API uint32_t SYS_GetModuleFirmware(uint32_t handle, char *buffer, uint32_t size);

/* Reads register 6 and stores it in *value when not null. Component result. */
TARVIX_API uint32_t SYS_GetResetStatus(uint32_t handle, uint16_t *value);

/* Raw transfers, passed to the Orvam_ function of the same name unchanged. */
TARVIX_API uint32_t SYS_ReadModuleValues(uint32_t handle, int32_t area, int32_t first, uint16_t *buffer, int32_t length,
                                         int32_t count);
TARVIX_API uint32_t SYS_WriteModuleValues(uint32_t handle, int32_t first, const uint16_t *buffer, int32_t length,
                                          int32_t count, int32_t reserved);
TARVIX_API uint32_t SYS_ReadDiscreteModuleValues(uint32_t handle, int32_t area, int32_t first, uint8_t *buffer,
                                                 int32_t length, int32_t count);
TARVIX_API uint32_t SYS_WriteDiscreteModuleValues(uint32_t handle, int32_t first, const uint8_t *buffer, int32_t length,
                                                  int32_t count, int32_t reserved);

/* A short English description of any status code or component result of the
 * kit, e.g. "thermocouple library: invalid argument". The text stays valid
 * until the next call on the same thread. Never null. */
TARVIX_API const char *SYS_GetStatusText(uint32_t code);

/* Calls `handler` with `context` once for every later register transfer of the
 * process (module, function, first number, count, values moved, status byte,
 * microseconds); null switches it off. The password registers 1000-1003 are
 * reported without their values. TARVIX_TRACE=1 in the environment writes the
 * same as one line per transfer to standard error. Returns 0. */
TARVIX_API uint32_t SYS_SetTraceHandler(OrvamTraceHandler handler, void *context);

/* The kit's version as "major.minor.patch" (static text), the same as
 * TARVIX_VERSION_MAJOR/MINOR/PATCH of the library that is loaded. */
TARVIX_API const char *SYS_GetKitVersion(void);

TARVIX_END_DECLS

#endif
