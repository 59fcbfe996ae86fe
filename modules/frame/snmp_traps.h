// SNMP trap settings, the same in every module library but for the registers.
// Every function returns a status byte; the library adds its error base.
#pragma once

#include <cstdint>
#include <optional>

namespace tarvix::frame {

// Every model keeps four trap address slots.
constexpr int kTrapSlots = 4;

struct TrapRegisters {
    int32_t count;       // trap count in the low byte
    int32_t first_slot;  // slot s: low half at first + 2(s-1), high half after it
    int32_t reset;       // 0: the model has no trap reset
};

uint8_t set_trap_count(const TrapRegisters& r, uint32_t handle, uint32_t count);
uint8_t get_trap_count(const TrapRegisters& r, uint32_t handle, uint8_t* count);
// Slot outside 1-4, null or rejected text: 8, no transfer.
uint8_t set_trap_ip(const TrapRegisters& r, uint32_t handle, uint32_t slot, const char* address);
// Null list: 8, no transfer.
uint8_t get_trap_ip(const TrapRegisters& r, uint32_t handle, char* list);
uint8_t reset_traps(const TrapRegisters& r, uint32_t handle);

// Trap address text as a number (first part most significant), or nothing for
// text other than four decimal numbers 0-255 and for 255.255.255.255.
std::optional<uint32_t> trap_address(const char* text);

// The two raw steps under set_trap_ip and get_trap_ip, without their checks:
// 8 for address text other than four decimal numbers 0-255 (nothing sent), else the status of the last write; the
// status of the read.
uint8_t write_trap_address(uint32_t handle, uint8_t slot, const char* address, int32_t first_slot);
uint8_t read_trap_addresses(uint32_t handle, char* list, int32_t first_slot);

// All four slots in one read, each in its place (first part most significant, 0 for
// an empty slot): get_trap_ip lists them only up to the first empty one.
uint8_t read_trap_slots(const TrapRegisters& r, uint32_t handle, uint32_t (&numbers)[kTrapSlots]);

}  // namespace tarvix::frame
