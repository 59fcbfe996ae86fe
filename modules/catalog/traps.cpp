// SNMP trap slots: read through the frame by the model library's trap registers (the
// libraries list slots only up to the first empty one), written through the model library.
#include "traps.h"

#include <cstdio>
#include <cstring>

#include "dotted_quad.h"
#include "guard.h"

namespace tarvix::catalog {
namespace {

// The text the libraries are given for an empty slot. Callers of this code see "" instead, and the
// two are converted on the way in and out.
constexpr const char* kEmptySlot = "0.0.0.0";

// The top byte is printed first, so one of 0x0A puts 10 before the first dot. Four numbers of
// three digits and three dots make 15 characters, which fill the 16 bytes with the closing null.
std::string dotted(uint32_t number) {
    if (number == 0) return "";
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", number >> 24, (number >> 16) & 0xFF, (number >> 8) & 0xFF,
                  number & 0xFF);
    return text;
}

}  // namespace

uint8_t read_trap_slots(const Model& m, uint32_t handle, std::string (&slots)[kTrapSlots]) {
    if (m.traps == nullptr) return kInvalidArgument;
    uint32_t numbers[kTrapSlots] = {};
    // Reads into plain numbers first, so a failed transfer leaves the caller's strings as they
    // were.
    if (uint8_t status = frame::read_trap_slots(*m.traps->registers, handle, numbers); status != kOk) return status;
    for (int s = 0; s < kTrapSlots; ++s) slots[s] = dotted(numbers[s]);
    return kOk;
}

bool trap_text_valid(const std::string& text) {
    if (text.empty()) return true;
    auto quad = address::parse_dotted_quad(text.c_str());
    return quad && *quad != 0xFFFFFFFFu;  // the broadcast address is no trap receiver
}

// Slots count from 1 here, while the array of read_trap_slots counts from 0. The text is checked
// again because this function can be called without going through MOD_SetTrapAddress.
uint8_t write_trap_slot(const Model& m, uint32_t handle, int slot, const std::string& text) {
    if (m.traps == nullptr || slot < 1 || slot > kTrapSlots || !trap_text_valid(text)) return kInvalidArgument;
    return status_of(
        m.traps->set_address(handle, static_cast<uint32_t>(slot), text.empty() ? kEmptySlot : text.c_str()));
}

}  // namespace tarvix::catalog

using namespace tarvix;
using namespace tarvix::catalog;

extern "C" {

TARVIX_API uint32_t MOD_GetTrapAddress(uint32_t handle, int32_t slot, char* text, uint32_t size) {
    return exported([&]() -> uint8_t {
        // Asks for 16 bytes whatever the slot holds, so whether a buffer is accepted does not
        // depend on the address stored.
        if (slot < 1 || slot > kTrapSlots || text == nullptr || size < 16) return kInvalidArgument;
        const Model* m = nullptr;
        if (uint8_t status = detect(handle, &m, nullptr, 0); status != kOk) return status;
        std::string slots[kTrapSlots];
        if (uint8_t status = read_trap_slots(*m, handle, slots); status != kOk) return status;
        // Slot 1 is slots[0]. All the slots are read even though one is returned.
        copy_text(text, size, slots[slot - 1]);
        return kOk;
    });
}

TARVIX_API uint32_t MOD_SetTrapAddress(uint32_t handle, int32_t slot, const char* text) {
    return exported([&]() -> uint8_t {
        if (slot < 1 || slot > kTrapSlots || text == nullptr) return kInvalidArgument;
        std::string address = text;
        // Turns the module's own spelling of an empty slot into "", so both spellings clear the
        // slot by the same path.
        if (address == kEmptySlot) address.clear();
        // Checked before detection, so bad text is refused without contacting the module.
        if (!trap_text_valid(address)) return kInvalidArgument;
        const Model* m = nullptr;
        if (uint8_t status = detect(handle, &m, nullptr, 0); status != kOk) return status;
        return write_trap_slot(*m, handle, slot, address);
    });
}

}  // extern "C"
