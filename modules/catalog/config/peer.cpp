// The peer-to-peer section of the digital I/O module.
#include "config.h"
#include "dio_registers.h"
#include "tarvix/Tarvix7386r.h"
#include "tarvix/TarvixAPIr.h"
#include "traps.h"

namespace tarvix::catalog {
namespace {

// Bits of TarvixPpioPeer.flags: save_peer tests them and apply_peer composes them, so flags of
// 0x03 reads back as enabled and second_flag both true.
constexpr uint32_t kPeerEnable = 0x01;
constexpr uint32_t kPeerSecondFlag = 0x02;
// DIO_SetPPIO writes the second flag only along with "enabled"; a disabled peer's flag
// goes through dio::write_peer_second_flag, after this library's model check.

}  // namespace

// The library writes the address through peer.address into the local buffer; 16 bytes hold the
// longest dotted IPv4 text, 15 characters, plus its terminator.
uint8_t save_peer(const Module& m, Json& out) {
    char address[16] = {};
    TarvixPpioPeer peer{.size = sizeof(TarvixPpioPeer), .flags = 0, .address = address};
    if (uint8_t status = status_of(DIO_GetPPIO(m.handle, TARVIX_PPIO_PEER, &peer)); status != kOk) return status;
    std::string text = address;
    out = Json{{"enabled", (peer.flags & kPeerEnable) != 0},
               {"second_flag", (peer.flags & kPeerSecondFlag) != 0},
               {"address", text == "0.0.0.0" ? "" : text}};
    return kOk;
}

bool check_peer(const Module&, const Json& v, const Json&, const Json& doc, Refusal& r) {
    if (!expect_object(v, "peer", {"enabled", "second_flag", "address"}, r) ||
        !expect_boolean(v["enabled"], "peer.enabled", r) || !expect_boolean(v["second_flag"], "peer.second_flag", r))
        return false;
    if (!v["address"].is_string() || !trap_text_valid(v["address"].get<std::string>()))
        return refuse(r, "peer.address", "peer.address must be \"\" (none) or an IPv4 address a.b.c.d");
    // The comparison with the trap list needs an address in doc's own peer object, since v must
    // have one in any case. It is skipped when traps is absent or not a full array.
    const Json& given = doc["peer"];
    if (given.is_object() && given.contains("address") && doc.contains("traps") && doc["traps"].is_array() &&
        doc["traps"].size() == kTrapSlots && doc["traps"][kTrapSlots - 1] != v["address"])
        return refuse(r, "peer.address", "peer.address is trap slot 4: it must equal traps[3]");
    return true;
}

// An enabled peer is written whole in one call. A disabled one is written piecemeal, each step
// only where v differs from held, and the first failure ends the sequence with earlier steps
// already done.
uint8_t apply_peer(const Module& m, const Json& v, const Json& held) {
    bool enabled = v["enabled"].get<bool>();
    bool second = v["second_flag"].get<bool>();
    std::string address = v["address"].get<std::string>();
    if (enabled) {
        std::string text = address.empty() ? "0.0.0.0" : address;
        TarvixPpioPeer peer{.size = sizeof(TarvixPpioPeer),
                            .flags = kPeerEnable | (second ? kPeerSecondFlag : 0),
                            .address = text.data()};
        return status_of(DIO_SetPPIO(m.handle, TARVIX_PPIO_PEER, &peer));
    }
    if (held["enabled"].get<bool>()) {
        TarvixPpioPeer peer{.size = sizeof(TarvixPpioPeer), .flags = 0, .address = nullptr};
        if (uint8_t status = status_of(DIO_SetPPIO(m.handle, TARVIX_PPIO_PEER, &peer)); status != kOk) return status;
    }
    if (second != held["second_flag"].get<bool>()) {
        if (uint8_t status = dio::write_peer_second_flag(m.handle, second); status != kOk) return status;
    }
    // With the peer disabled, the address goes in through its trap slot instead of DIO_SetPPIO.
    if (address != held["address"].get<std::string>())
        return status_of(DIO_SetSnmpTrapIP(m.handle, dio::kPeerSlot, address.empty() ? "0.0.0.0" : address.c_str()));
    return kOk;
}

}  // namespace tarvix::catalog
