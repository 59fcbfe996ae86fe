/*
 * Moves trap settings between callers and holding registers whose numbers come from a
 * TrapRegisters. An address is text outside and a 32-bit number inside, split over two 16-bit
 * registers per slot. The set and get functions check their arguments and hand over to the raw
 * write and read steps, which trust the slot and list they are given.
 */
#include "snmp_traps.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "channels.h"
#include "dotted_quad.h"
#include "register_io.h"

namespace tarvix::frame {
namespace {

// Slot s: low half at first + 2(s-1), high half after it.
uint8_t read_slot_numbers(uint32_t handle, int32_t first_slot, uint32_t (&numbers)[kTrapSlots]) {
    uint16_t words[2 * kTrapSlots] = {};
    if (uint8_t status = read_holding(handle, first_slot, words, 2 * kTrapSlots); status != kOk) return status;
    // Low word 0x5678 followed by high word 0x1234 gives 0x12345678; the cast comes before the
    // shift so that it is done in 32 unsigned bits.
    for (int k = 0; k < kTrapSlots; ++k) numbers[k] = static_cast<uint32_t>(words[2 * k + 1]) << 16 | words[2 * k];
    return kOk;
}

}  // namespace

uint8_t set_trap_count(const TrapRegisters& r, uint32_t handle, uint32_t count) {
    // Only the low byte is sent: a count of 300 is written as 44.
    return write_holding(handle, r.count, static_cast<uint16_t>(count & 0xFF));
}

uint8_t get_trap_count(const TrapRegisters& r, uint32_t handle, uint8_t* count) {
    uint16_t word = 0;
    uint8_t status = read_holding(handle, r.count, &word);
    if (status == kOk && count != nullptr) *count = static_cast<uint8_t>(word & 0xFF);
    return status;
}

uint8_t reset_traps(const TrapRegisters& r, uint32_t handle) { return write_holding(handle, r.reset, kCommand); }

std::optional<uint32_t> trap_address(const char* text) {
    // Strictly decimal: "010.0.0.1" would otherwise be stored as 8.0.0.1.
    std::optional<uint32_t> parsed = address::parse_dotted_quad(text);
    // The broadcast address is no trap receiver (and was always refused).
    if (parsed && *parsed == 0xFFFFFFFFu) return std::nullopt;
    return parsed;
}

uint8_t write_trap_address(uint32_t handle, uint8_t slot, const char* address, int32_t first_slot) {
    std::optional<uint32_t> parsed = trap_address(address);
    if (!parsed) return kInvalidArgument;
    uint32_t number = *parsed;  // first octet most significant
    // Slots count from 1: with first_slot 36, slot 3 takes registers 40 and 41.
    int32_t reg = first_slot + 2 * (slot - 1);
    // The halves are two separate writes, low first; if the first fails, the high half is not
    // sent.
    if (uint8_t status = write_holding(handle, reg, static_cast<uint16_t>(number & 0xFFFF)); status != kOk)
        return status;
    return write_holding(handle, reg + 1, static_cast<uint16_t>(number >> 16));
}

uint8_t read_trap_addresses(uint32_t handle, char* list, int32_t first_slot) {
    uint32_t numbers[kTrapSlots] = {};
    if (uint8_t status = read_slot_numbers(handle, first_slot, numbers); status != kOk) return status;
    char* out = list;
    for (uint32_t number : numbers) {
        if (number == 0) break;  // 0.0.0.0 ends the list
        // inet_ntop expects network byte order, while number has its first octet most significant.
        in_addr addr{htonl(number)};
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &addr, text, sizeof text);
        // The terminator is copied too, so entries are separated by null characters and one more
        // ends the list. Four full-length addresses need 4 x 16 + 1 = 65 bytes.
        size_t n = std::strlen(text) + 1;
        std::memcpy(out, text, n);
        out += n;
    }
    *out = '\0';
    return kOk;
}

uint8_t set_trap_ip(const TrapRegisters& r, uint32_t handle, uint32_t slot, const char* address) {
    uint8_t s = channel_of(slot);
    if (s == 0 || s > kTrapSlots || address == nullptr) return kInvalidArgument;
    return write_trap_address(handle, s, address, r.first_slot);
}

uint8_t get_trap_ip(const TrapRegisters& r, uint32_t handle, char* list) {
    if (list == nullptr) return kInvalidArgument;
    return read_trap_addresses(handle, list, r.first_slot);
}

uint8_t read_trap_slots(const TrapRegisters& r, uint32_t handle, uint32_t (&numbers)[kTrapSlots]) {
    return read_slot_numbers(handle, r.first_slot, numbers);
}

}  // namespace tarvix::frame
