// Sections of the digital I/O module: modes, counters, pulses, power-on and
// safety patterns (logic rules and peer-to-peer have their own files).
#include "channels.h"
#include "config.h"
#include "dio_registers.h"
#include "tarvix/Tarvix7386r.h"

namespace tarvix::catalog {
namespace {

using frame::kAllChannels;
// The bits the module keeps of each word, as the library masks them (dio_registers.h).
constexpr int64_t kDIModeMost = dio::kDIModeBits;
constexpr int64_t kDOModeMost = dio::kDOModeBits;
constexpr int64_t kCounterSettingMost = dio::kCounterSettingBits;
constexpr int kCounterWords = 6;
// Bits 0 to 5, one for each of the kCounterWords words; apply_counters sets bit i for word i.
constexpr uint8_t kAllCounterWords = 0x3F;
constexpr int kPulseSettings = 3;
constexpr int kPulseOutputs = 8;
// Bits 0 to 2, one per pulse setting: the same bits that apply_pulses sets when it writes them.
constexpr uint8_t kPulseSettingFields = 0x07;
constexpr uint8_t kPowerOnField = 0x08;
constexpr uint8_t kSafetyField = 0x10;
constexpr uint32_t kBothHalves = 2;
constexpr int64_t kPulseSettingMost = 0xFF;  // written as their low byte
constexpr int64_t kPatternMost = 0xFF;
// Held in 64 bits because expect_integer takes int64_t bounds and this value does not fit a signed
// 32-bit integer.
constexpr int64_t kWordMost = 0xFFFFFFFF;

// The getter is a parameter so that the input and output modes share one read; `out` stays
// untouched when the read fails.
uint8_t save_word(uint32_t (*get)(uint32_t, uint16_t*), const Module& m, Json& out) {
    uint16_t word = 0;
    if (uint8_t status = status_of(get(m.handle, &word)); status != kOk) return status;
    out = word;
    return kOk;
}

uint8_t read_pulse_field(const Module& m, uint8_t field, TarvixPulseInfo* info) {
    *info = TarvixPulseInfo{};
    // The request bits name the fields wanted. A caller should use just the fields it asked for,
    // as save_power_on and save_safety do with their single bit.
    info->request = field;
    return status_of(DIO_GetPulseInfo(m.handle, info));
}

// The module stores a pattern from the outputs as they stand: drive them to it,
// store it, and put the outputs back as they were.
uint8_t store_pattern(const Module& m, uint32_t pattern, uint32_t (*store)(uint32_t)) {
    uint8_t outputs = 0;
    if (uint8_t status = status_of(DIO_GetDIO(m.handle, nullptr, &outputs)); status != kOk) return status;
    if (uint8_t status = status_of(DIO_SetDOs(m.handle, pattern)); status != kOk) return status;
    // The status is kept instead of returned at once, so that the outputs are put back even when
    // storing fails.
    uint8_t stored = status_of(store(m.handle));
    uint8_t restored = status_of(DIO_SetDOs(m.handle, outputs));
    // A failed store is reported ahead of a failed restore; kOk means that both succeeded.
    return stored != kOk ? stored : restored;
}

}  // namespace

uint8_t save_di_mode(const Module& m, Json& out) { return save_word(DIO_GetDIMode, m, out); }
bool check_di_mode(const Module&, const Json& v, const Json&, const Json&, Refusal& r) {
    return expect_integer(v, "di_mode", 0, kDIModeMost, r);
}
uint8_t apply_di_mode(const Module& m, const Json& v, const Json&) {
    return status_of(DIO_SetDIMode(m.handle, v.get<uint32_t>()));
}

uint8_t save_do_mode(const Module& m, Json& out) { return save_word(DIO_GetDOMode, m, out); }
bool check_do_mode(const Module&, const Json& v, const Json&, const Json&, Refusal& r) {
    return expect_integer(v, "do_mode", 0, kDOModeMost, r);
}
uint8_t apply_do_mode(const Module& m, const Json& v, const Json&) {
    return status_of(DIO_SetDOMode(m.handle, v.get<uint32_t>()));
}

// Each word of info.settings goes into the list, while check_counters wants exactly kCounterWords
// entries. The two sizes have to agree for a saved list to load back.
uint8_t save_counters(const Module& m, Json& out) {
    TarvixCounterInfo info{};
    if (uint8_t status = status_of(DIO_GetCounterInfo(m.handle, &info)); status != kOk) return status;
    out = Json::array();
    for (uint16_t w : info.settings) out.push_back(w);
    return kOk;
}

bool check_counters(const Module&, const Json& v, const Json&, const Json&, Refusal& r) {
    if (!expect_array(v, "counters", kCounterWords, r)) return false;
    for (size_t i = 0; i < v.size(); ++i)
        if (!expect_integer(v[i], at("counters", i), 0, kCounterSettingMost, r)) return false;
    return true;
}

// All six words are filled in, but only changed ones get their request bit. With held
// [1,2,3,4,5,6] and desired [1,2,9,4,5,6], only i = 2 differs and request becomes 0x04.
uint8_t apply_counters(const Module& m, const Json& v, const Json& held) {
    TarvixCounterInfo info{};
    for (int i = 0; i < kCounterWords; ++i) {
        info.settings[i] = v[i].get<uint16_t>();
        if (v[i] != held[i]) info.request |= static_cast<uint8_t>(1u << i);
    }
    // With no word changed there is nothing to request, so the module is not called.
    if ((info.request & kAllCounterWords) == 0) return kOk;
    return status_of(DIO_SetCounterInfo(m.handle, &info));
}

// Collects three separate reads and builds `out` only after all have succeeded, so a partial
// object is never handed back.
uint8_t save_pulses(const Module& m, Json& out) {
    TarvixPulseInfo info{};
    if (uint8_t status = read_pulse_field(m, kPulseSettingFields, &info); status != kOk) return status;
    uint32_t counts[kPulseOutputs] = {}, timing[kPulseOutputs] = {};
    if (uint8_t status = status_of(DIO_GetPulseOutputCount(m.handle, kAllChannels, counts)); status != kOk)
        return status;
    if (uint8_t status = status_of(DIO_GetPulseFreq(m.handle, 0, timing)); status != kOk) return status;
    out = Json{{"settings", Json::array()}, {"counts", Json::array()}, {"timing", Json::array()}};
    for (int i = 0; i < kPulseSettings; ++i) out["settings"].push_back(info.settings[i]);
    for (int n = 0; n < kPulseOutputs; ++n) {
        out["counts"].push_back(counts[n]);
        out["timing"].push_back(timing[n]);
    }
    return kOk;
}

// Each list's type and length are checked before its elements are indexed. A document that gives
// only "settings" still passes here, because the overlay supplies the held counts and timing.
bool check_pulses(const Module&, const Json& v, const Json&, const Json&, Refusal& r) {
    if (!expect_object(v, "pulses", {"settings", "counts", "timing"}, r)) return false;
    if (!expect_array(v["settings"], "pulses.settings", kPulseSettings, r)) return false;
    for (size_t i = 0; i < kPulseSettings; ++i)
        if (!expect_integer(v["settings"][i], at("pulses.settings", i), 0, kPulseSettingMost, r)) return false;
    for (const char* name : {"counts", "timing"}) {
        // Nesting at() builds the full path for a refusal, such as "pulses.counts[3]".
        std::string key = at("pulses", name);
        if (!expect_array(v[name], key, kPulseOutputs, r)) return false;
        for (size_t n = 0; n < kPulseOutputs; ++n)
            if (!expect_integer(v[name][n], at(key, n), 0, kWordMost, r)) return false;
    }
    return true;
}

// The settings go out together in one call with a bit per changed entry, then counts and timing go
// output by output, each only where it differs. An error returns at once and leaves the earlier
// writes in place.
uint8_t apply_pulses(const Module& m, const Json& v, const Json& held) {
    TarvixPulseInfo info{};
    for (int i = 0; i < kPulseSettings; ++i) {
        info.settings[i] = v["settings"][i].get<uint16_t>();
        if (v["settings"][i] != held["settings"][i]) info.request |= static_cast<uint8_t>(1u << i);
    }
    // The call is skipped when no setting changed, as when a document alters only a count.
    if (info.request != 0)
        if (uint8_t status = status_of(DIO_SetPulseInfo(m.handle, &info)); status != kOk) return status;
    for (uint32_t n = 0; n < kPulseOutputs; ++n) {
        if (v["counts"][n] != held["counts"][n])
            if (uint8_t status = status_of(DIO_SetPulseOutputCount(m.handle, n, v["counts"][n].get<uint32_t>()));
                status != kOk)
                return status;
        if (v["timing"][n] != held["timing"][n])
            if (uint8_t status = status_of(DIO_SetPulseFreq(m.handle, n, kBothHalves, v["timing"][n].get<uint32_t>()));
                status != kOk)
                return status;
    }
    return kOk;
}

uint8_t save_power_on(const Module& m, Json& out) {
    TarvixPulseInfo info{};
    if (uint8_t status = read_pulse_field(m, kPowerOnField, &info); status != kOk) return status;
    out = info.power_on;
    return kOk;
}

uint8_t save_safety(const Module& m, Json& out) {
    TarvixPulseInfo info{};
    if (uint8_t status = read_pulse_field(m, kSafetyField, &info); status != kOk) return status;
    out = info.safety;
    return kOk;
}

// The pattern is a bit mask limited to one byte, the width in which store_pattern reads the
// outputs: 5 is binary 101 and sets bits 0 and 2.
bool check_power_on(const Module&, const Json& v, const Json&, const Json&, Refusal& r) {
    return expect_integer(v, "power_on", 0, kPatternMost, r);
}

bool check_safety(const Module&, const Json& v, const Json&, const Json&, Refusal& r) {
    return expect_integer(v, "safety", 0, kPatternMost, r);
}

// The live outputs take on the pattern while it is being stored, so this write is visible on the
// outputs, unlike a plain register write. load avoids it when the held pattern already matches.
uint8_t apply_power_on(const Module& m, const Json& v, const Json&) {
    return store_pattern(m, v.get<uint32_t>(), DIO_SetPowerOnDO);
}

uint8_t apply_safety(const Module& m, const Json& v, const Json&) {
    return store_pattern(m, v.get<uint32_t>(), DIO_SetSafetyDO);
}

}  // namespace tarvix::catalog
