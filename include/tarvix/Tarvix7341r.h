/* RTD input library Tarvix7341r (module 7341, 4 channels).
 *
 * Results are TARVIX_BASE_RTD plus a status byte, except the two input-range
 * functions, which use TARVIX_BASE_INPUT_RANGE. A failed transfer passes the
 * register access component's status byte on and stores nothing. Range codes
 * 32-39 platinum curves, 40 nickel; readings in degrees Celsius; alarm limits
 * travel as whole degrees. */
#ifndef TARVIX_TARVIX7341R_H
#define TARVIX_TARVIX7341R_H

#include "alarm_info.h"
#include "channels.h"
#include "export.h"
#include "snmp_trap.h"
#include "status.h"

TARVIX_BEGIN_DECLS

/* Reads the range code (holding register 11), caches it under key 35, stores it when not null. */
TARVIX_API uint32_t RTD_GetInputRange(uint32_t handle, uint8_t *code);

/* Writes the code's low byte to register 11, unchecked; caches it on success. */
TARVIX_API uint32_t RTD_SetInputRange(uint32_t handle, uint32_t code);

/* Reads channel `channel` (input register channel+1) or, for 255, all four in
 * one transfer, scaled by the range in force. `values` (1 or 4) may be null. */
TARVIX_API uint32_t RTD_GetAI(uint32_t handle, uint32_t channel, double *values);

/* Reads register 22 and stores the enable mask (bits 0-3; bits 4-7 are 0). */
TARVIX_API uint32_t RTD_GetChannelStatus(uint32_t handle, uint8_t *enable_mask);

/* Channel 0-7: switches bit `channel` of the mask (4-7 belong to no channel),
 * keeping the other bits. Channel 255: writes `value`'s low four bits as the
 * disable mask. Other channels: +8, no transfer. */
TARVIX_API uint32_t RTD_SetChannelStatus(uint32_t handle, uint32_t channel, uint32_t value);

/* Reads the alarm info (register 23) into *value. Null: +8, no transfer. */
TARVIX_API uint32_t RTD_GetAlarmInfo(uint32_t handle, uint8_t *value);

/* Clears info->result; with request bit 0 writes the value's low four bits to
 * register 23 and sets result bit 0, else +0xFF with no transfer. Null: +8. */
TARVIX_API uint32_t RTD_SetAlarmInfo(uint32_t handle, TarvixAlarmInfo *info);

/* As AI_SetAlarmLimits, for channels 0-3 (others: +8, no transfer). */
TARVIX_API uint32_t RTD_SetAlarmLimits(uint32_t handle, uint32_t channel, double first, double second,
                                       uint32_t request);

/* As AI_GetAlarmLimits, for channels 0-3 (others: +8, no transfer). */
TARVIX_API uint32_t RTD_GetAlarmLimits(uint32_t handle, uint32_t channel, double *first, double *second);

/* Writes `count`'s low byte, zero-extended, to the trap count register (35). */
TARVIX_API uint32_t RTD_SetSnmpTrapCount(uint32_t handle, uint32_t count);

/* Reads the trap count register (35); stores its low byte when `count` is not null. */
TARVIX_API uint32_t RTD_GetSnmpTrapCount(uint32_t handle, uint8_t *count);

/* Writes the dotted IPv4 `address` into trap slot 1-4 (low byte of `slot`; registers
 * 36-43, low half first). Refuses a slot outside 1-4, a null text or one that
 * is not four decimal numbers 0-255 without leading zeros (or is 255.255.255.255)
 * with +8, no transfer. "0.0.0.0" empties the slot. */
TARVIX_API uint32_t RTD_SetSnmpTrapIP(uint32_t handle, uint32_t slot, const char *address);

/* Reads the four slots in one transfer and writes the addresses up to the first empty
 * slot into `list` (TARVIX_TRAP_LIST_SIZE bytes), each NUL-terminated, then one more
 * NUL. `unused` is not read. Null list: +8, no transfer; on failure `list` is untouched. */
TARVIX_API uint32_t RTD_GetSnmpTrapIP(uint32_t handle, uint32_t unused, char *list);

/* Writes 0xFF00 to the trap reset register (44). */
TARVIX_API uint32_t RTD_ResetSnmpTrap(uint32_t handle);

/* The name of input range code `code` as an operator reads it (static UTF-8 text),
 * or null for a code the module does not offer. No transfer. */
TARVIX_API const char *RTD_GetRangeName(uint32_t code);

/* The unit of a reading in range `code` ("V", "mV", "mA", UTF-8 "°C"), or null
 * for a code the module does not offer. No transfer. */
TARVIX_API const char *RTD_GetRangeUnit(uint32_t code);

TARVIX_END_DECLS

#endif
