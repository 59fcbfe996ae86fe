/* Digital I/O library Tarvix7386r (module 7386: inputs DI0-DI13, outputs DO0-DO7).
 *
 * Every function returns TARVIX_BASE_DIO plus a status byte: 0 on success, the
 * register access component's status byte for a failed transfer, or one of the
 * library's own bytes (0x08 invalid argument, no transfer; 0x0B some chosen
 * items of a record failed; 0x0E kind cannot be written; 0xFF selector not
 * recognised). DIO_SetPowerOnDO, DIO_SetSafetyDO and the two address helpers
 * return the component's result unchanged instead. Caller buffers are written
 * only from transfers that succeeded.
 *
 * Refused with +8 and no transfer: a null record, mode word, result buffer or
 * rule array; a channel that would reach another channel's or another block's
 * registers (pulse outputs above 7, counters above 13, but 255 where an
 * all-channels form exists). DIO_SetDO passes any channel to the module. */
#ifndef TARVIX_TARVIX7386R_H
#define TARVIX_TARVIX7386R_H

#include "channels.h"
#include "export.h"
#include "snmp_trap.h"
#include "status.h"

/* Counter settings (14 bytes): six 14-bit words, bit n for DIn. */
typedef struct TarvixCounterInfo {
    uint16_t settings[6]; /* counter setting words 1-6: holding registers 9, 10, 11, 13, 14, 15 */
    uint8_t request;      /* bit i chooses word i+1 */
    uint8_t result;       /* set by the library: bit i when word i+1 was transferred */
} TarvixCounterInfo;

TARVIX_STATIC_ASSERT(offsetof(TarvixCounterInfo, settings) == 0, "counter info layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixCounterInfo, request) == 12, "counter info layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixCounterInfo, result) == 13, "counter info layout");
TARVIX_STATIC_ASSERT(sizeof(TarvixCounterInfo) == 14, "counter info layout");

/* Pulse settings with the power-on and safety registers (12 bytes). */
typedef struct TarvixPulseInfo {
    uint16_t settings[3]; /* pulse setting words 1-3: holding registers 16-18; written as their low byte */
    uint16_t power_on;    /* register 7: the stored power-on output pattern; a write sends the command */
    uint16_t safety;      /* register 8: the stored safety output pattern; a write sends the command */
    uint8_t request;      /* bit i chooses field i+1 (settings 1-3, power-on, safety); 255: all five */
    uint8_t result;       /* set by the library: bit i when field i+1 was transferred */
} TarvixPulseInfo;

TARVIX_STATIC_ASSERT(offsetof(TarvixPulseInfo, settings) == 0, "pulse info layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixPulseInfo, power_on) == 6, "pulse info layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixPulseInfo, safety) == 8, "pulse info layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixPulseInfo, request) == 10, "pulse info layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixPulseInfo, result) == 11, "pulse info layout");
TARVIX_STATIC_ASSERT(sizeof(TarvixPulseInfo) == 12, "pulse info layout");

/* A-term of a logic rule (12 bytes). */
typedef struct TarvixRuleATerm {
    uint32_t value;      /* the rule's term value: read into all four A-terms, written from A-term 1 */
    uint8_t first_code;  /* 0-15; only the low four bits are written */
    uint8_t second_code; /* 0-15; only the low four bits are written */
    uint8_t flag;        /* 0 or 1 when read; nonzero counts as set when written */
    uint8_t reserved[5];
} TarvixRuleATerm;

/* B-term of a logic rule (10 bytes). */
typedef struct TarvixRuleBTerm {
    uint8_t first_code;  /* 0-15; also kept in register 108 + rule when second_code is 2 */
    uint8_t second_code; /* 0-15; only the low four bits are written */
    uint8_t flag;        /* 0 or 1 when read; nonzero counts as set when written */
    uint8_t reserved[7];
} TarvixRuleBTerm;

/* Logic rule (96 bytes); the rule functions take an array of eight. */
typedef struct TarvixLogicRule {
    TarvixRuleATerm a[4];
    TarvixRuleBTerm b[4];
    uint8_t reserved1[2];
    uint16_t word_flag; /* 0 or 1 when read; nonzero counts as set when written */
    uint8_t flag;       /* 0 or 1 when read; nonzero counts as set when written */
    uint8_t reserved2[3];
} TarvixLogicRule;

TARVIX_STATIC_ASSERT(offsetof(TarvixRuleATerm, value) == 0, "A-term layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixRuleATerm, first_code) == 4, "A-term layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixRuleATerm, second_code) == 5, "A-term layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixRuleATerm, flag) == 6, "A-term layout");
TARVIX_STATIC_ASSERT(sizeof(TarvixRuleATerm) == 12, "A-term layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixRuleBTerm, first_code) == 0, "B-term layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixRuleBTerm, second_code) == 1, "B-term layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixRuleBTerm, flag) == 2, "B-term layout");
TARVIX_STATIC_ASSERT(sizeof(TarvixRuleBTerm) == 10, "B-term layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixLogicRule, a) == 0, "logic rule layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixLogicRule, b) == 48, "logic rule layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixLogicRule, word_flag) == 90, "logic rule layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixLogicRule, flag) == 92, "logic rule layout");
TARVIX_STATIC_ASSERT(sizeof(TarvixLogicRule) == 96, "logic rule layout");

#define TARVIX_LOGIC_RULES 8
#define TARVIX_ALL_RULES 255

/* PPIO kinds. */
#define TARVIX_PPIO_PEER 1
#define TARVIX_PPIO_VALUES_2 2
#define TARVIX_PPIO_VALUES_3 3

/* PPIO kind 1, the peer settings. Its size field must hold sizeof(TarvixPpioPeer)
 * (16 with 64-bit pointers, 12 with 32-bit ones). */
typedef struct TarvixPpioPeer {
    uint32_t size;
    uint32_t flags; /* bit 0 enable (register 94), bit 1 second flag (register 95) */
    char *address;  /* peer IPv4 address text: 16 bytes of room to read, NUL-terminated to write */
} TarvixPpioPeer;

/* PPIO kinds 2 and 3, two read-only values (8 bytes; size field 8). */
typedef struct TarvixPpioValues {
    uint32_t size;
    uint16_t first;  /* kind 2: register 93; kind 3: register 90 */
    uint16_t second; /* kind 2: register 92; kind 3: register 91 */
} TarvixPpioValues;

TARVIX_STATIC_ASSERT(offsetof(TarvixPpioPeer, size) == 0, "PPIO peer layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixPpioPeer, flags) == 4, "PPIO peer layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixPpioPeer, address) == 8, "PPIO peer layout");
TARVIX_STATIC_ASSERT(sizeof(TarvixPpioPeer) == 8 + sizeof(char *), "PPIO peer layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixPpioValues, first) == 4, "PPIO values layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixPpioValues, second) == 6, "PPIO values layout");
TARVIX_STATIC_ASSERT(sizeof(TarvixPpioValues) == 8, "PPIO values layout");

TARVIX_BEGIN_DECLS

/* ---- Channels, modes, commands ---- */

/* Reads the 14 inputs (discrete inputs 1-14) into inputs[0..1] and then the 8
 * outputs (coils 1-8) into *outputs, each only when its pointer is not null. A
 * failed input read returns at once without the output read. */
TARVIX_API uint32_t DIO_GetDIO(uint32_t handle, uint8_t *inputs, uint8_t *outputs);

/* Writes the low byte of `pattern` to coils 1-8 (DO0-DO7) in one transfer. */
TARVIX_API uint32_t DIO_SetDOs(uint32_t handle, uint32_t pattern);

/* Reads the DI mode word (holding register 12) into *mode. Null: +8, no transfer. */
TARVIX_API uint32_t DIO_GetDIMode(uint32_t handle, uint16_t *mode);

/* Writes `mode` AND 0x3FFF to the DI mode word (holding register 12). */
TARVIX_API uint32_t DIO_SetDIMode(uint32_t handle, uint32_t mode);

/* Reads the DO mode word (holding register 51) into *mode. Null: +8, no transfer. */
TARVIX_API uint32_t DIO_GetDOMode(uint32_t handle, uint16_t *mode);

/* Writes `mode` AND 0xFF to the DO mode word (holding register 51). */
TARVIX_API uint32_t DIO_SetDOMode(uint32_t handle, uint32_t mode);

/* Writes coil channel + 1 (low byte of `channel`, unchecked) as 1 for a nonzero
 * `state`, else 0. Coils past DO7 belong to nothing; the module answers. */
TARVIX_API uint32_t DIO_SetDO(uint32_t handle, uint32_t channel, uint32_t state);

/* Writes 0xFF00 to holding register 6: the module restores its default settings. */
TARVIX_API uint32_t DIO_SetDefault(uint32_t handle);

/* Writes 0xFF00 to holding register 7: the module stores its present outputs as
 * the power-on pattern. Returns the component result unchanged. */
TARVIX_API uint32_t DIO_SetPowerOnDO(uint32_t handle);

/* Writes 0xFF00 to holding register 8: the module stores its present outputs as
 * the safety pattern, which it takes when the watchdog expires. Returns the
 * component result unchanged. */
TARVIX_API uint32_t DIO_SetSafetyDO(uint32_t handle);

/* ---- Counters and pulse outputs ---- */

/* Reads holding registers 9-15 in one transfer into the six counter setting words
 * (register 12, the DI mode word, is skipped); masks untouched. Null: +8. */
TARVIX_API uint32_t DIO_GetCounterInfo(uint32_t handle, TarvixCounterInfo *info);

/* Clears info->result and writes each chosen word AND 0x3FFF, one write each,
 * going on after a failure: +0x0B if any failed. Null: +8. */
TARVIX_API uint32_t DIO_SetCounterInfo(uint32_t handle, TarvixCounterInfo *info);

/* Reads the counter of DIn (input registers 2n+1 high word, 2n+2 low word) into
 * counts[0], or all fourteen from one 28-register read for channel 255.
 * Channels 14-254 or a null buffer: +8, no transfer. */
TARVIX_API uint32_t DIO_GetCounterValue(uint32_t handle, uint32_t channel, uint32_t *counts);

/* Clears info->result. Request 255: reads registers 16-18, then 7-8, each block in
 * one transfer (result mask stays 0); otherwise reads each chosen field alone and
 * marks it. +0x0B if any read failed. Null: +8. */
TARVIX_API uint32_t DIO_GetPulseInfo(uint32_t handle, TarvixPulseInfo *info);

/* Clears info->result and writes each chosen field: settings as their low byte,
 * power-on and safety as the command 0xFF00. Goes on after a failure: +0x0B if any
 * failed. Null: +8. */
TARVIX_API uint32_t DIO_SetPulseInfo(uint32_t handle, TarvixPulseInfo *info);

/* Reads the pulse output count of DOn (holding registers 19+2n high, 20+2n low)
 * into counts[0], or all eight from one 16-register read for channel 255.
 * Channels 8-254 or a null buffer: +8, no transfer. */
TARVIX_API uint32_t DIO_GetPulseOutputCount(uint32_t handle, uint32_t channel, uint32_t *counts);

/* Writes the count's high half to register 19+2n, then, if that succeeded, its low
 * half to 20+2n. Channel above 7: +8, no transfer. */
TARVIX_API uint32_t DIO_SetPulseOutputCount(uint32_t handle, uint32_t channel, uint32_t count);

/* Reads holding registers 35-50 in one transfer into eight pulse timing values:
 * value k = register 43+k << 16 | register 35+k. `unused` is not read. Null: +8. */
TARVIX_API uint32_t DIO_GetPulseFreq(uint32_t handle, uint32_t unused, uint32_t *values);

/* Writes output n's pulse timing value: half 0 its low 16 bits to register 35+n,
 * half 1 its low 16 bits to 43+n, half 2 the low bits to 35+n and then the high
 * bits to 43+n. Other halves: +0xFF; channel above 7: +8; both without transfer. */
TARVIX_API uint32_t DIO_SetPulseFreq(uint32_t handle, uint32_t channel, uint32_t half, uint32_t value);

/* ---- Logic rules and peer-to-peer I/O ---- */

/* Reads holding registers 52-87 and 96-131 (two transfers) into all eight rules.
 * `unused` is not read; reserved bytes are not written. Null: +8, no transfer. */
TARVIX_API uint32_t DIO_GetLogicRules(uint32_t handle, uint32_t unused, TarvixLogicRule *rules);

/* Builds registers 52-131 from all eight rules and writes those of rule `selector`
 * (low byte 0-7; 255 all, 62 registers; one rule, 11), one write each, always
 * with 52 and 53; stops at the first failed write. Null: +8, no transfer. */
TARVIX_API uint32_t DIO_SetLogicRules(uint32_t handle, uint32_t selector, TarvixLogicRule *rules);

/* Reads PPIO kind 1 (TarvixPpioPeer: registers 94-95 and the peer address 105-106;
 * a failed address read gives an empty text), 2 or 3 (TarvixPpioValues) into
 * `record`, whose size field must fit the kind (+8). Other kinds: +0xFF. A null
 * record, or a null address buffer for kind 1: +8, no transfer. */
TARVIX_API uint32_t DIO_GetPPIO(uint32_t handle, uint32_t kind, void *record);

/* Writes PPIO kind 1: the enable flag (register 94), and when it is set the second
 * flag (95) and the peer address through DIO_SetSnmpTrapIP slot 4. Kinds 2 and 3:
 * +0x0E; other kinds +0xFF; a size that does not fit the kind or a null record +8;
 * a kind-1 record that sets the enable flag with address text that is null or
 * no IPv4 address (as DIO_SetSnmpTrapIP takes it) +8; all without transfer. */
TARVIX_API uint32_t DIO_SetPPIO(uint32_t handle, uint32_t kind, void *record);

/* ---- SNMP traps ---- */

/* Writes `count`'s low byte, zero-extended, to the trap count register (98). */
TARVIX_API uint32_t DIO_SetSnmpTrapCount(uint32_t handle, uint32_t count);

/* Reads the trap count register (98); stores its low byte when `count` is not null. */
TARVIX_API uint32_t DIO_GetSnmpTrapCount(uint32_t handle, uint8_t *count);

/* Writes the dotted IPv4 `address` into trap slot 1-4 (low byte of `slot`; registers
 * 99-106, low half first; slot 4 is also the PPIO peer address). Refuses a slot
 * outside 1-4, a null text or one that is not four decimal numbers 0-255 without
 * leading zeros (or is 255.255.255.255) with +8, no transfer. "0.0.0.0" empties the slot. */
TARVIX_API uint32_t DIO_SetSnmpTrapIP(uint32_t handle, uint32_t slot, const char *address);

/* Reads the four slots in one transfer and writes the addresses up to the first empty
 * slot into `list` (TARVIX_TRAP_LIST_SIZE bytes), each NUL-terminated, then one more
 * NUL. `unused` is not read. Null list: +8, no transfer; on failure `list` is untouched. */
TARVIX_API uint32_t DIO_GetSnmpTrapIP(uint32_t handle, uint32_t unused, char *list);

/* Writes 0xFF00 to the trap reset register (107). */
TARVIX_API uint32_t DIO_ResetSnmpTrap(uint32_t handle);

/* Writes `address` into the slot (low byte of `slot`, unchecked) of the trap
 * slots that begin at register `first`. Returns a bare 8 for a null or rejected
 * text (no transfer), else the component result of its last write unchanged. */
TARVIX_API uint32_t DIO_SetSnmpTrapIpHelper(uint32_t handle, uint32_t slot, const char *address, int32_t first);

/* Reads the four trap slots from register `first` and writes the list as
 * DIO_GetSnmpTrapIP does. `unused` is not read. Returns a bare 8 for a null
 * buffer (no transfer), else 0 or the failed read's component result unchanged. */
TARVIX_API uint32_t DIO_GetSnmpTrapIpHelper(uint32_t handle, uint32_t unused, char *list, int32_t first);

TARVIX_END_DECLS

#endif
