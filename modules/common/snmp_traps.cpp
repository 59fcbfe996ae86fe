/*
 * Reaches the trap count, the reset and four address slots through the register numbers in
 * TrapRegisters, so one implementation serves differing register maps. The outer functions check
 * arguments and add the library's base, while write_trap_address and read_trap_addresses move the
 * raw words and return results without a base.
 */
#include "snmp_traps.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "register_io.h"
#include "status.h"

namespace tarvix::frame {
namespace {
constexpr int kSlots = 4;
}

uint32_t set_trap_count(const TrapRegisters& r, uint32_t handle, uint32_t count) {
    return compose(r.base, write_holding(handle, r.count, static_cast<uint16_t>(count & 0xFF)));
}

uint32_t get_trap_count(const TrapRegisters& r, uint32_t handle, uint8_t* count) {
    uint16_t word = 0;
    uint32_t result = read_holding(handle, r.count, &word);
    // With a null `count` the read still takes place and its status is returned.
    if (!failed(result) && count != nullptr) *count = static_cast<uint8_t>(word & 0xFF);
    return compose(r.base, result);
}

uint32_t reset_traps(const TrapRegisters& r, uint32_t handle) {
    return compose(r.base, write_holding(handle, r.reset, kCommand));
}

uint32_t write_trap_address(uint32_t handle, uint8_t slot, const char* address, int32_t first_slot) {
    in_addr_t parsed = inet_addr(address);
    // The all-ones answer means "rejected", so 255.255.255.255 is refused too.
    if (parsed == INADDR_NONE) return TARVIX_STATUS_INVALID_ARGUMENT;
    uint32_t number = ntohl(parsed);  // first octet most significant
    // Slots count from 1 and take two registers each: with first_slot 99, slot 2 starts at 101.
    int32_t reg = first_slot + 2 * (slot - 1);
    uint32_t result = write_holding(handle, reg, static_cast<uint16_t>(number & 0xFFFF));
    if (failed(result)) return result;
    return write_holding(handle, reg + 1, static_cast<uint16_t>(number >> 16));
}

// Fills `list` with terminated strings back to back and one more zero byte at the end. Four
// addresses of up to 16 bytes each mean the caller must provide 65 bytes.
uint32_t read_trap_addresses(uint32_t handle, char* list, int32_t first_slot) {
    uint16_t words[2 * kSlots] = {};
    uint32_t result = read_holding(handle, first_slot, words, 2 * kSlots);
    if (failed(result)) return result;
    char* out = list;
    for (int k = 0; k < kSlots; ++k) {
        uint32_t number = static_cast<uint32_t>(words[2 * k + 1]) << 16 | words[2 * k];
        if (number == 0) break;  // 0.0.0.0 ends the list
        in_addr addr{htonl(number)};
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &addr, text, sizeof text);
        size_t n = std::strlen(text) + 1;
        std::memcpy(out, text, n);
        out += n;
    }
    *out = '\0';
    return 0;
}

uint32_t set_trap_ip(const TrapRegisters& r, uint32_t handle, uint32_t slot, const char* address) {
    // Just the low byte counts, so 257 selects slot 1.
    auto s = static_cast<uint8_t>(slot & 0xFF);
    if (s == 0 || s > kSlots || address == nullptr) return r.base + TARVIX_STATUS_INVALID_ARGUMENT;
    return compose(r.base, write_trap_address(handle, s, address, r.first_slot));
}

uint32_t get_trap_ip(const TrapRegisters& r, uint32_t handle, char* list) {
    if (list == nullptr) return r.base + TARVIX_STATUS_INVALID_ARGUMENT;
    return compose(r.base, read_trap_addresses(handle, list, r.first_slot));
}

}  // namespace tarvix::frame
