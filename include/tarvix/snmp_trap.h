/* SNMP trap functions, present in every module library under its prefix
 * (AI_, TC_, RTD_, AO_, DIO_). Each returns the library's error base plus a
 * status byte.
 *
 *  PREFIX_SetSnmpTrapCount(handle, count): writes count's low byte to the trap
 *      count register.
 *  PREFIX_GetSnmpTrapCount(handle, count): reads it; stores the low byte when
 *      `count` is not null.
 *  PREFIX_SetSnmpTrapIP(handle, slot, address): writes the dotted address into
 *      slot 1-4 (low byte of `slot`), low half first. Refuses a slot outside 1-4,
 *      a null text or one that does not parse (255.255.255.255 too) with +8, no
 *      transfer. "0.0.0.0" empties the slot.
 *  PREFIX_GetSnmpTrapIP(handle, unused, list): reads the four slots and writes
 *      the addresses up to the first empty slot into `list` (at least 65 bytes),
 *      each NUL-terminated, then one more NUL. +8 for a null list.
 *  PREFIX_ResetSnmpTrap(handle): writes 0xFF00 to the trap reset register (not
 *      in the analog output library). */
#ifndef TARVIX_SNMP_TRAP_H
#define TARVIX_SNMP_TRAP_H

#include "export.h"

#define TARVIX_TRAP_LIST_SIZE 65

#define TARVIX_DECLARE_TRAP_FUNCTIONS_WITHOUT_RESET(prefix)                                           \
    TARVIX_API uint32_t prefix##_SetSnmpTrapCount(uint32_t handle, uint32_t count);                   \
    TARVIX_API uint32_t prefix##_GetSnmpTrapCount(uint32_t handle, uint8_t *count);                   \
    TARVIX_API uint32_t prefix##_SetSnmpTrapIP(uint32_t handle, uint32_t slot, const char *address);  \
    TARVIX_API uint32_t prefix##_GetSnmpTrapIP(uint32_t handle, uint32_t unused, char *list);

#define TARVIX_DECLARE_TRAP_FUNCTIONS(prefix)                                                         \
    TARVIX_DECLARE_TRAP_FUNCTIONS_WITHOUT_RESET(prefix)                                               \
    TARVIX_API uint32_t prefix##_ResetSnmpTrap(uint32_t handle);

#endif
