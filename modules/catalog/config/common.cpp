// Sections every model has: watchdog, trap addresses, trap count.
#include "config.h"
#include "tarvix/TarvixAPIr.h"
#include "traps.h"

namespace tarvix::catalog {
namespace {
// The time-out register holds tenths of a second, 16 bits.
constexpr double kLongestTimeout = 6553.5;
}  // namespace

// `out` is assigned only after a successful read, so a failure leaves the caller's value as it
// was.
uint8_t save_watchdog(const Module& m, Json& out) {
    int32_t on = 0;
    double timeout = 0;
    if (uint8_t status = status_of(SYS_GetWatchDogConfig(m.handle, &on, &timeout)); status != kOk) return status;
    out = Json{{"enabled", on != 0}, {"timeout", timeout}};
    return kOk;
}

// The order matters: v is indexed by name only once expect_object has accepted it as an object. A
// document with just {"timeout": 10} passes, since the overlay brings in the held enabled flag.
bool check_watchdog(const Module&, const Json& v, const Json&, const Json&, Refusal& r) {
    return expect_object(v, "watchdog", {"enabled", "timeout"}, r) &&
           expect_boolean(v["enabled"], "watchdog.enabled", r) &&
           expect_number(v["timeout"], "watchdog.timeout", 0.0, kLongestTimeout, "s", r);
}

// One call writes both values, so the one that did not change is sent again from the desired
// object.
uint8_t apply_watchdog(const Module& m, const Json& v, const Json&) {
    return status_of(SYS_SetWatchDogConfig(m.handle, v["enabled"].get<bool>() ? 1 : 0, v["timeout"].get<double>()));
}

uint8_t save_traps(const Module& m, Json& out) {
    std::string slots[kTrapSlots];
    if (uint8_t status = read_trap_slots(m.model, m.handle, slots); status != kOk) return status;
    out = Json::array();
    for (const std::string& s : slots) out.push_back(s);
    return kOk;
}

bool check_traps(const Module&, const Json& v, const Json&, const Json&, Refusal& r) {
    // The length is settled first because apply_traps indexes both lists by slot up to kTrapSlots.
    if (!expect_array(v, "traps", kTrapSlots, r)) return false;
    for (size_t i = 0; i < v.size(); ++i)
        if (!v[i].is_string() || !trap_text_valid(v[i].get<std::string>()))
            return refuse(r, at("traps", i),
                          at("traps", i) +
                              " must be \"\" (empty) or an IPv4 address a.b.c.d, each part 0-255 "
                              "without leading zeros, not 255.255.255.255");
    return true;
}

// Writes only the slots whose text changed. The list counts from 0 and write_trap_slot from 1, so
// traps[0] goes out as slot 1. The first failure ends the loop, and slots written before it keep
// their new text.
uint8_t apply_traps(const Module& m, const Json& v, const Json& held) {
    for (int s = 0; s < kTrapSlots; ++s)
        if (v[s] != held[s])
            if (uint8_t status = write_trap_slot(m.model, m.handle, s + 1, v[s].get<std::string>()); status != kOk)
                return status;
    return kOk;
}

uint8_t save_trap_count(const Module& m, Json& out) {
    uint8_t count = 0;
    if (uint8_t status = status_of(m.model.traps->get_count(m.handle, &count)); status != kOk) return status;
    out = count;
    return kOk;
}

// The upper bound is what fits the uint8_t that save_trap_count reads into.
bool check_trap_count(const Module&, const Json& v, const Json&, const Json&, Refusal& r) {
    return expect_integer(v, "trap_count", 0, 255, r);
}

uint8_t apply_trap_count(const Module& m, const Json& v, const Json&) {
    return status_of(m.model.traps->set_count(m.handle, v.get<uint32_t>()));
}

}  // namespace tarvix::catalog
