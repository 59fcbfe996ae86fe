/* Voltage and current input library Tarvix7362r (module 7362, 8 channels).
 *
 * Results are TARVIX_BASE_AI plus a status byte, except the two input-range
 * functions, which use TARVIX_BASE_INPUT_RANGE. A failed transfer passes the
 * register access component's status byte on and stores nothing. Range codes
 * 8 +/-10V, 9 +/-5V, 10 +/-1V, 11 +/-500mV, 12 +/-150mV, 13 +/-20mA. */
#ifndef TARVIX_TARVIX7362R_H
#define TARVIX_TARVIX7362R_H

#include "alarm_info.h"
#include "channels.h"
#include "export.h"
#include "snmp_trap.h"
#include "status.h"

TARVIX_BEGIN_DECLS

/* Reads the range code (holding register 11), caches it under key 35, stores it when not null. */
TARVIX_API uint32_t AI_GetInputRange(uint32_t handle, uint8_t *code);

/* Writes the code's low byte to register 11, unchecked; caches it on success. */
TARVIX_API uint32_t AI_SetInputRange(uint32_t handle, uint32_t code);

/* Reads channel `channel` (input register channel+1) or, for 255, all eight in
 * one transfer, scaled by the range in force. `values` (1 or 8) may be null. */
TARVIX_API uint32_t AI_GetAI(uint32_t handle, uint32_t channel, double *values);

/* Reads register 30 and stores the enable mask (bit c set = channel c on). */
TARVIX_API uint32_t AI_GetChannelStatus(uint32_t handle, uint8_t *enable_mask);

/* Channel 0-7: switches one channel on (nonzero `value`) or off. Channel 255:
 * writes `value`'s low byte as the disable mask. Others: +8, no transfer. */
TARVIX_API uint32_t AI_SetChannelStatus(uint32_t handle, uint32_t channel, uint32_t value);

/* Reads the alarm info (register 31) into *value. Null: +8, no transfer. */
TARVIX_API uint32_t AI_GetAlarmInfo(uint32_t handle, uint8_t *value);

/* Clears info->result; with request bit 0 writes info->value to register 31
 * and sets result bit 0, else returns +0xFF with no transfer. Null: +8. */
TARVIX_API uint32_t AI_SetAlarmInfo(uint32_t handle, TarvixAlarmInfo *info);

/* Writes the first limit (request bit 0, register 15+2c) then the second
 * (bit 1, register 14+2c) as count = limit x limit divisor, truncated. Refused
 * with +8, no transfer: request 0, channel above 7, NaN or infinity, a count
 * outside -32768..32767. A failed first write leaves the second unwritten. */
TARVIX_API uint32_t AI_SetAlarmLimits(uint32_t handle, uint32_t channel, double first, double second, uint32_t request);

/* Reads registers 14+2c and 15+2c in one transfer; stores the first and second
 * limit where the pointers are not null. Channel above 7: +8, no transfer. */
TARVIX_API uint32_t AI_GetAlarmLimits(uint32_t handle, uint32_t channel, double *first, double *second);

/* Writes `count`'s low byte, zero-extended, to the trap count register (32). */
TARVIX_API uint32_t AI_SetSnmpTrapCount(uint32_t handle, uint32_t count);

/* Reads the trap count register (32); stores its low byte when `count` is not null. */
TARVIX_API uint32_t AI_GetSnmpTrapCount(uint32_t handle, uint8_t *count);

/* Writes the dotted IPv4 `address` into trap slot 1-4 (low byte of `slot`; registers
 * 33-40, low half first). Refuses a slot outside 1-4, a null text or one that
 * is not four decimal numbers 0-255 without leading zeros (or is 255.255.255.255)
 * with +8, no transfer. "0.0.0.0" empties the slot. */
TARVIX_API uint32_t AI_SetSnmpTrapIP(uint32_t handle, uint32_t slot, const char *address);

/* Reads the four slots in one transfer and writes the addresses up to the first empty
 * slot into `list` (TARVIX_TRAP_LIST_SIZE bytes), each NUL-terminated, then one more
 * NUL. `unused` is not read. Null list: +8, no transfer; on failure `list` is untouched. */
TARVIX_API uint32_t AI_GetSnmpTrapIP(uint32_t handle, uint32_t unused, char *list);

/* Writes 0xFF00 to the trap reset register (41). */
TARVIX_API uint32_t AI_ResetSnmpTrap(uint32_t handle);

/* The name of input range code `code` as an operator reads it (static UTF-8 text),
 * or null for a code the module does not offer. No transfer. */
TARVIX_API const char *AI_GetRangeName(uint32_t code);

/* The unit of a reading in range `code` ("V", "mV", "mA", UTF-8 "°C"), or null
 * for a code the module does not offer. No transfer. */
TARVIX_API const char *AI_GetRangeUnit(uint32_t code);

TARVIX_END_DECLS

#endif
