/* SNMP trap settings shared by every module library: each library declares its
 * own PREFIX_SetSnmpTrapCount, _GetSnmpTrapCount, _SetSnmpTrapIP, _GetSnmpTrapIP
 * (and, but for the analog output library, _ResetSnmpTrap) in its header. */
#ifndef TARVIX_SNMP_TRAP_H
#define TARVIX_SNMP_TRAP_H

/* Bytes a trap address list may take: four 15-character addresses with their
 * NULs, and the closing NUL. */
#define TARVIX_TRAP_LIST_SIZE 65

#endif
