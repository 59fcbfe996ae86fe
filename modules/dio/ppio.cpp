// Peer-to-peer I/O settings: the peer (kind 1) and two pairs of read-only values (kinds 2, 3).
#include <arpa/inet.h>

#include <cstring>

#include "dio_registers.h"
#include "register_io.h"
#include "snmp_traps.h"
#include "tarvix/Tarvix7386r.h"

using namespace tarvix;
using namespace tarvix::dio;

namespace {

constexpr uint32_t kEnableBit = 0x01;
constexpr uint32_t kSecondFlagBit = 0x02;

// Kinds 2 and 3 place their two registers in opposite orders.
struct ValuesKind {
    int32_t first;
    int32_t second;
};
constexpr ValuesKind kKind2{.first = kKind2First, .second = kKind2Second};
constexpr ValuesKind kKind3{.first = kKind3First, .second = kKind3Second};

const ValuesKind* values_kind(uint32_t kind) {
    switch (kind) {
        case TARVIX_PPIO_VALUES_2: return &kKind2;
        case TARVIX_PPIO_VALUES_3: return &kKind3;
        default: return nullptr;
    }
}

uint32_t size_of(const void* record) {
    uint32_t size = 0;
    std::memcpy(&size, record, sizeof size);
    return size;
}

// Peer address as dotted text; an empty text when its read fails.
void read_peer_address(uint32_t handle, char* text) {
    uint16_t words[2] = {};
    text[0] = '\0';
    if (read_holding(handle, kPeerAddress, words, 2) != kOk) return;
    in_addr addr{htonl(static_cast<uint32_t>(words[1]) << 16 | words[0])};
    char dotted[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &addr, dotted, sizeof dotted) != nullptr) std::memcpy(text, dotted, std::strlen(dotted) + 1);
}

uint8_t get_ppio(uint32_t handle, uint32_t kind, void* record) {
    if (record == nullptr) return kInvalidArgument;
    // A peer record without its text buffer would be written through null.
    if (kind == TARVIX_PPIO_PEER && size_of(record) == sizeof(TarvixPpioPeer) &&
        static_cast<TarvixPpioPeer*>(record)->address == nullptr)
        return kInvalidArgument;
    uint16_t words[kPpioRegisters] = {};
    if (uint8_t status = read_holding(handle, kPpioValues, words, kPpioRegisters); status != kOk) return status;
    auto word = [&](int32_t reg) { return words[reg - kPpioValues]; };
    if (kind == TARVIX_PPIO_PEER) {
        if (size_of(record) != sizeof(TarvixPpioPeer)) return kInvalidArgument;
        auto* peer = static_cast<TarvixPpioPeer*>(record);
        peer->flags = (word(kPeerEnable) != 0 ? kEnableBit : 0) | (word(kPeerSecondFlag) != 0 ? kSecondFlagBit : 0);
        read_peer_address(handle, peer->address);
        return kOk;
    }
    const ValuesKind* k = values_kind(kind);
    if (k == nullptr) return kNothingChosen;
    if (size_of(record) != sizeof(TarvixPpioValues)) return kInvalidArgument;
    auto* values = static_cast<TarvixPpioValues*>(record);
    values->first = word(k->first);
    values->second = word(k->second);
    return kOk;
}

uint8_t set_ppio(uint32_t handle, uint32_t kind, void* record) {
    if (record == nullptr) return kInvalidArgument;
    if (values_kind(kind) != nullptr)
        return size_of(record) == sizeof(TarvixPpioValues) ? kNotWritable : kInvalidArgument;
    if (kind != TARVIX_PPIO_PEER) return kNothingChosen;
    if (size_of(record) != sizeof(TarvixPpioPeer)) return kInvalidArgument;
    const auto* peer = static_cast<const TarvixPpioPeer*>(record);
    bool enabled = (peer->flags & kEnableBit) != 0;
    // Checked before the first write: a refused call must not leave the peer
    // switched on toward whatever trap slot 4 holds.
    if (enabled && !frame::trap_address(peer->address)) return kInvalidArgument;
    if (uint8_t status = write_holding(handle, kPeerEnable, enabled ? 1 : 0); status != kOk) return status;
    if (!enabled) return kOk;  // the second flag and the address stay as they are
    if (uint8_t status = write_peer_second_flag(handle, (peer->flags & kSecondFlagBit) != 0); status != kOk)
        return status;
    return status_of(DIO_SetSnmpTrapIP(handle, kPeerSlot, peer->address));
}

}  // namespace

extern "C" {

TARVIX_API uint32_t DIO_GetPPIO(uint32_t h, uint32_t kind, void* record) { return kBase + get_ppio(h, kind, record); }
TARVIX_API uint32_t DIO_SetPPIO(uint32_t h, uint32_t kind, void* record) { return kBase + set_ppio(h, kind, record); }

}  // extern "C"
