/* Thermocouple input library Tarvix7373r (module 7373, 8 channels).
 *
 * Results are TARVIX_BASE_TC plus a status byte, except the two input-range
 * functions, which use TARVIX_BASE_INPUT_RANGE. A failed transfer passes the
 * register access component's status byte on and stores nothing. Range codes:
 * 0-6 millivolt, volt and milliampere ranges; 14-22 thermocouple types J, K,
 * T, E, R, S, B, N, C in degrees Celsius. */
#ifndef TARVIX_TARVIX7373R_H
#define TARVIX_TARVIX7373R_H

#include "channels.h"
#include "export.h"
#include "snmp_trap.h"
#include "status.h"

TARVIX_BEGIN_DECLS

/* Reads the range code (holding register 11) and caches it under key 35;
 * stores it in *code when not null. */
TARVIX_API uint32_t TC_GetInputRange(uint32_t handle, uint8_t *code);

/* Writes the code's low byte to register 11, unchecked (the module answers
 * codes it does not offer with an exception); caches it on success. */
TARVIX_API uint32_t TC_SetInputRange(uint32_t handle, uint32_t code);

/* Reads channel `channel` (input register channel+1) or, for 255, all eight in
 * one transfer, scaled by the reading divisor of the range in force (cached,
 * else read once). `values` (1 or 8 doubles) may be null. */
TARVIX_API uint32_t TC_GetAI(uint32_t handle, uint32_t channel, double *values);

/* Reads register 30 and stores the enable mask (bit c set = channel c on). */
TARVIX_API uint32_t TC_GetChannelStatus(uint32_t handle, uint8_t *enable_mask);

/* Channel 0-7: switches that channel on (nonzero `value`) or off, keeping the
 * others. Channel 255: writes `value`'s low byte as the disable mask (set bit =
 * off), without reading. Other channels: +8, no transfer. */
TARVIX_API uint32_t TC_SetChannelStatus(uint32_t handle, uint32_t channel, uint32_t value);

/* Reads the cold-junction temperature (register 32, tenths of a degree C). */
TARVIX_API uint32_t TC_GetCJCValue(uint32_t handle, double *celsius);

/* Writes the CJC offset in hundredths of a degree, truncated, to register 34.
 * NaN, infinity or a count outside -32768..32767 (beyond -327.68..+327.67):
 * +8, no transfer. */
TARVIX_API uint32_t TC_SetCJCOffset(uint32_t handle, double celsius);

/* Writes 0xFF00 to register 33: the module starts a CJC calibration. */
TARVIX_API uint32_t TC_CalibrateCJC(uint32_t handle);

/* Writes `count`'s low byte, zero-extended, to the trap count register (35). */
TARVIX_API uint32_t TC_SetSnmpTrapCount(uint32_t handle, uint32_t count);

/* Reads the trap count register (35); stores its low byte when `count` is not null. */
TARVIX_API uint32_t TC_GetSnmpTrapCount(uint32_t handle, uint8_t *count);

/* Writes the dotted IPv4 `address` into trap slot 1-4 (low byte of `slot`; registers
 * 36-43, low half first). Refuses a slot outside 1-4, a null text or one that
 * is not four decimal numbers 0-255 without leading zeros (or is 255.255.255.255)
 * with +8, no transfer. "0.0.0.0" empties the slot. */
TARVIX_API uint32_t TC_SetSnmpTrapIP(uint32_t handle, uint32_t slot, const char *address);

/* Reads the four slots in one transfer and writes the addresses up to the first empty
 * slot into `list` (TARVIX_TRAP_LIST_SIZE bytes), each NUL-terminated, then one more
 * NUL. `unused` is not read. Null list: +8, no transfer; on failure `list` is untouched. */
TARVIX_API uint32_t TC_GetSnmpTrapIP(uint32_t handle, uint32_t unused, char *list);

/* Writes 0xFF00 to the trap reset register (44). */
TARVIX_API uint32_t TC_ResetSnmpTrap(uint32_t handle);

/* The name of input range code `code` as an operator reads it (static UTF-8 text),
 * or null for a code the module does not offer. No transfer. */
TARVIX_API const char *TC_GetRangeName(uint32_t code);

/* The unit of a reading in range `code` ("V", "mV", "mA", UTF-8 "°C"), or null
 * for a code the module does not offer. No transfer. */
TARVIX_API const char *TC_GetRangeUnit(uint32_t code);

TARVIX_END_DECLS

#endif
