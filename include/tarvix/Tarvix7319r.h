/* Analog output library Tarvix7319r (module 7319, 4 channels).
 *
 * Every function returns TARVIX_BASE_AO plus a status byte: 0 on success, the
 * register access component's status byte for a failed transfer (nothing is
 * stored then), or one of the library's own bytes. Output values are volts in
 * the voltage ranges and milliamperes in the current range; a register count is
 * the value x 1000, signed 16-bit.
 *
 * Output range codes: 0 "0~+10V", 1 "+/-10V", 2 "0~20mA". Slew rate codes 0
 * (immediate change) to 11; each code doubles the rate of the one before.
 *
 * Refused with +8 and no transfer, where the call would otherwise write into or
 * read for another channel's registers, or drive a wrapped output: a channel
 * above 3 (but 255 where an all-channels form exists), an output value whose
 * count falls outside -32768..32767 or is NaN or infinite, a null record. */
#ifndef TARVIX_TARVIX7319R_H
#define TARVIX_TARVIX7319R_H

#include "channels.h"
#include "export.h"
#include "snmp_trap.h"
#include "status.h"

/* The highest slew rate code. */
#define AO_HIGHEST_SLEW_CODE 11u

/* Output configuration (10 bytes): codes of channels 0-3, low four bits used. */
typedef struct TarvixOutputConfig {
    uint8_t range[4];     /* output range code of channel c (register 10, bits 4c-4c+3) */
    uint8_t slew_rate[4]; /* slew rate code of channel c (register 9, bits 4c-4c+3) */
    uint8_t request;      /* AO_SetConfig: bit 0 write the ranges, bit 1 the slew rates */
    uint8_t result;       /* set by the library: bit 0 ranges, bit 1 slew rates transferred */
} TarvixOutputConfig;

TARVIX_STATIC_ASSERT(offsetof(TarvixOutputConfig, range) == 0, "output configuration layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixOutputConfig, slew_rate) == 4, "output configuration layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixOutputConfig, request) == 8, "output configuration layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixOutputConfig, result) == 9, "output configuration layout");
TARVIX_STATIC_ASSERT(sizeof(TarvixOutputConfig) == 10, "output configuration layout");

TARVIX_BEGIN_DECLS

/* Clears config->result, then writes the ranges (request bit 0, register 10) and
 * the slew rates (bit 1, register 9), each tried even when the other failed.
 * +0x0B when a chosen write failed (the result mask tells which reached the
 * module); +0 with no transfer for a request of neither. Null: +8. */
TARVIX_API uint32_t AO_SetConfig(uint32_t handle, TarvixOutputConfig *config);

/* Reads registers 9 and 10 in one transfer into the range and slew rate codes and
 * sets the result mask to 3. A failed read gives +0x0B, data untouched, result 0.
 * Null: +8. */
TARVIX_API uint32_t AO_GetConfig(uint32_t handle, TarvixOutputConfig *config);

/* Writes channel 0-3's output (register 23 + channel) as value x 1000 rounded
 * half away from zero. Channel above 3, NaN, infinity or a count outside
 * -32768..32767 (beyond -32.768..+32.767): +8, no transfer. */
TARVIX_API uint32_t AO_SetAO(uint32_t handle, uint32_t channel, double value);

/* Reads registers 23-26 in one transfer; stores channel c's value, or all four
 * for channel 255, when `values` is not null. Other channels: +8, no transfer. */
TARVIX_API uint32_t AO_GetAO(uint32_t handle, uint32_t channel, double *values);

/* Writes 0xFF00 to register 11 + channel: the module takes the channel's present
 * output as its power-on value. Channel above 3: +8, no transfer. */
TARVIX_API uint32_t AO_SetPowerOnValue(uint32_t handle, uint32_t channel);

/* Reads four registers from 11 + channel (from 11 for channel 255) and stores the
 * first raw word, or all four for 255, when `words` is not null. Channels 4-254:
 * +8, no transfer. */
TARVIX_API uint32_t AO_GetPowerOnValue(uint32_t handle, uint32_t channel, uint16_t *words);

/* Writes `count`'s low byte, zero-extended, to the trap count register (29). */
TARVIX_API uint32_t AO_SetSnmpTrapCount(uint32_t handle, uint32_t count);

/* Reads the trap count register (29); stores its low byte when `count` is not null. */
TARVIX_API uint32_t AO_GetSnmpTrapCount(uint32_t handle, uint8_t *count);

/* Writes the dotted IPv4 `address` into trap slot 1-4 (low byte of `slot`; registers
 * 30-37, low half first). Refuses a slot outside 1-4, a null text or one that
 * is not four decimal numbers 0-255 without leading zeros (or is 255.255.255.255)
 * with +8, no transfer. "0.0.0.0" empties the slot. */
TARVIX_API uint32_t AO_SetSnmpTrapIP(uint32_t handle, uint32_t slot, const char *address);

/* Reads the four slots in one transfer and writes the addresses up to the first empty
 * slot into `list` (TARVIX_TRAP_LIST_SIZE bytes), each NUL-terminated, then one more
 * NUL. `unused` is not read. Null list: +8, no transfer; on failure `list` is untouched.
 * The analog output module has no trap reset. */
TARVIX_API uint32_t AO_GetSnmpTrapIP(uint32_t handle, uint32_t unused, char *list);

/* The name of output range code `code` as an operator reads it (static UTF-8 text),
 * or null for a code the module does not offer. No transfer. */
TARVIX_API const char *AO_GetRangeName(uint32_t code);

/* The unit of a reading or output in range `code` ("V", "mV", "mA", UTF-8 "°C"), or null
 * for a code the module does not offer. No transfer. */
TARVIX_API const char *AO_GetRangeUnit(uint32_t code);

TARVIX_END_DECLS

#endif
