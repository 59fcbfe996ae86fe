// SNMP trap settings, and the two raw address steps that the peer settings share.
#include "channels.h"
#include "dio_registers.h"
#include "register_io.h"
#include "tarvix/Tarvix7386r.h"

using namespace tarvix;
using namespace tarvix::dio;
using namespace tarvix::frame;

extern "C" {

TARVIX_API uint32_t DIO_SetSnmpTrapCount(uint32_t h, uint32_t n) { return kBase + set_trap_count(kTraps, h, n); }
TARVIX_API uint32_t DIO_GetSnmpTrapCount(uint32_t h, uint8_t* n) { return kBase + get_trap_count(kTraps, h, n); }
TARVIX_API uint32_t DIO_SetSnmpTrapIP(uint32_t h, uint32_t slot, const char* a) {
    return kBase + set_trap_ip(kTraps, h, slot, a);
}
TARVIX_API uint32_t DIO_GetSnmpTrapIP(uint32_t h, uint32_t, char* list) { return kBase + get_trap_ip(kTraps, h, list); }
TARVIX_API uint32_t DIO_ResetSnmpTrap(uint32_t h) { return kBase + reset_traps(kTraps, h); }

// The helpers answer without an error base: a bare 8, or the component result.
TARVIX_API uint32_t DIO_SetSnmpTrapIpHelper(uint32_t h, uint32_t slot, const char* address, int32_t first) {
    return address == nullptr ? kInvalidArgument : write_trap_address(h, channel_of(slot), address, first);
}
TARVIX_API uint32_t DIO_GetSnmpTrapIpHelper(uint32_t h, uint32_t, char* list, int32_t first) {
    return list == nullptr ? kInvalidArgument : read_trap_addresses(h, list, first);
}

}  // extern "C"
