// SNMP trap settings, the same in every module library but for the registers.
#pragma once

#include <cstdint>

namespace tarvix::frame {

struct TrapRegisters {
    uint32_t base;       // the library's error base
    int32_t count;       // trap count in the low byte
    int32_t first_slot;  // slot s: low half at first + 2(s-1), high half after it
    int32_t reset;       // 0: the model has no trap reset
};

uint32_t set_trap_count(const TrapRegisters& r, uint32_t handle, uint32_t count);
uint32_t get_trap_count(const TrapRegisters& r, uint32_t handle, uint8_t* count);
uint32_t set_trap_ip(const TrapRegisters& r, uint32_t handle, uint32_t slot, const char* address);
uint32_t get_trap_ip(const TrapRegisters& r, uint32_t handle, char* list);
uint32_t reset_traps(const TrapRegisters& r, uint32_t handle);

// The two raw steps under set_trap_ip and get_trap_ip: 8 for rejected address text,
// else the component result of the last write; 0 or the failed read's result.
uint32_t write_trap_address(uint32_t handle, uint8_t slot, const char* address, int32_t first_slot);
uint32_t read_trap_addresses(uint32_t handle, char* list, int32_t first_slot);

}  // namespace tarvix::frame

// Defines a library's exported trap functions over its TrapRegisters.
#define TARVIX_DEFINE_TRAP_FUNCTIONS_WITHOUT_RESET(prefix, regs)                                      \
    extern "C" TARVIX_API uint32_t prefix##_SetSnmpTrapCount(uint32_t handle, uint32_t count) {        \
        return tarvix::frame::set_trap_count(regs, handle, count);                                     \
    }                                                                                                  \
    extern "C" TARVIX_API uint32_t prefix##_GetSnmpTrapCount(uint32_t handle, uint8_t* count) {        \
        return tarvix::frame::get_trap_count(regs, handle, count);                                     \
    }                                                                                                  \
    extern "C" TARVIX_API uint32_t prefix##_SetSnmpTrapIP(uint32_t handle, uint32_t slot, const char* address) { \
        return tarvix::frame::set_trap_ip(regs, handle, slot, address);                                \
    }                                                                                                  \
    extern "C" TARVIX_API uint32_t prefix##_GetSnmpTrapIP(uint32_t handle, uint32_t, char* list) {     \
        return tarvix::frame::get_trap_ip(regs, handle, list);                                         \
    }

#define TARVIX_DEFINE_TRAP_FUNCTIONS(prefix, regs)                                                     \
    TARVIX_DEFINE_TRAP_FUNCTIONS_WITHOUT_RESET(prefix, regs)                                           \
    extern "C" TARVIX_API uint32_t prefix##_ResetSnmpTrap(uint32_t handle) {                           \
        return tarvix::frame::reset_traps(regs, handle);                                               \
    }
