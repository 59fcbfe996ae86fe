// Sections of the digital I/O module: modes, counters, pulses, logic rules,
// peer-to-peer, power-on and safety patterns.
#include "config.h"
#include "tarvix/Tarvix7386r.h"
#include "tarvix/TarvixAPIr.h"
#include "traps.h"

namespace tarvix::catalog {
namespace {

// Passed as the channel to DIO_GetPulseOutputCount to read the counts of the outputs together.
constexpr uint32_t kAllChannels = 255;
constexpr int64_t kDIModeMost = 0x3FFF;
constexpr int64_t kDOModeMost = 0xFF;
constexpr int64_t kCounterSettingMost = 0x3FFF;
// The mask below has one bit per word: six words, bits 0 to 5, 0x3F.
constexpr int kCounterWords = 6;
constexpr uint8_t kAllCounterWords = 0x3F;
constexpr int kPulseSettings = 3;
constexpr int kPulseOutputs = 8;
// Request bits for TarvixPulseInfo: the low three select settings[0] to settings[2], matching the
// 1 << i that apply_pulses sets. The next two each select one pattern field.
constexpr uint8_t kPulseSettingFields = 0x07;
constexpr uint8_t kPowerOnField = 0x08;
constexpr uint8_t kSafetyField = 0x10;
constexpr uint32_t kBothHalves = 2;
constexpr int64_t kPulseSettingMost = 0xFF;  // written as their low byte
constexpr int64_t kWordMost = 0xFFFFFFFF;
constexpr int64_t kCodeMost = 15;
constexpr uint32_t kPeerEnable = 0x01;
constexpr uint32_t kPeerSecondFlag = 0x02;
constexpr uint32_t kPeerSlot = 4;  // the peer address is trap slot 4
// DIO_SetPPIO writes the second flag only along with "enabled"; a disabled peer's flag goes raw.
constexpr int32_t kPeerSecondFlagRegister = 95;
constexpr int64_t kPatternMost = 0xFF;

Json u16(uint16_t v) { return v; }

// Shared by the two mode sections, which differ only in the getter passed in. out stays unset when
// the read fails.
uint8_t save_word(uint32_t (*get)(uint32_t, uint16_t*), const Module& m, Json& out) {
    uint16_t word = 0;
    if (uint8_t status = byte_of(get(m.handle, &word)); status != kOk) return status;
    out = u16(word);
    return kOk;
}

// Clears the struct before setting the request, so nothing from an earlier use reaches the
// library. The field argument is a mask and may name several fields at once, as
// kPulseSettingFields does.
uint8_t read_pulse_field(const Module& m, uint8_t field, TarvixPulseInfo* info) {
    *info = TarvixPulseInfo{};
    info->request = field;
    return byte_of(DIO_GetPulseInfo(m.handle, info));
}

// Reduces the flag byte to a boolean, so a nonzero value other than 1 is not kept apart in the
// document.
Json term_json(uint8_t first, uint8_t second, uint8_t flag) {
    return Json{{"first", first}, {"second", second}, {"flag", flag != 0}};
}

// Refuses at the first part that does not fit, so r describes one fault per term; both codes must
// lie in 0 to 15, which also fits the uint8_t they are later read into.
bool check_term(const Json& t, const std::string& key, Refusal& r) {
    return expect_object(t, key, {"first", "second", "flag"}, r) &&
           expect_integer(t["first"], at(key, "first"), 0, kCodeMost, r) &&
           expect_integer(t["second"], at(key, "second"), 0, kCodeMost, r) &&
           expect_boolean(t["flag"], at(key, "flag"), r);
}

// The module stores a pattern from the outputs as they stand: drive them to it,
// store it, and put the outputs back as they were.
uint8_t store_pattern(const Module& m, uint32_t pattern, uint32_t (*store)(uint32_t)) {
    // The present outputs must be read before they are driven, or there would be nothing to put
    // back. With outputs at 0x0F and a pattern of 0xF0, the module is driven to 0xF0, stores it,
    // and returns to 0x0F.
    uint8_t outputs = 0;
    if (uint8_t status = byte_of(DIO_GetDIO(m.handle, nullptr, &outputs)); status != kOk) return status;
    if (uint8_t status = byte_of(DIO_SetDOs(m.handle, pattern)); status != kOk) return status;
    // A failed store does not return at once, because the outputs still have to be restored.
    uint8_t stored = byte_of(store(m.handle));
    uint8_t restored = byte_of(DIO_SetDOs(m.handle, outputs));
    // The store's failure takes precedence; a failed restore is reported only when the store
    // itself succeeded.
    return stored != kOk ? stored : restored;
}

}  // namespace

// The mode is one 16-bit word in the document, a plain number and not an object.
uint8_t save_di_mode(const Module& m, Json& out) { return save_word(DIO_GetDIMode, m, out); }
bool check_di_mode(const Module&, const Json& v, const Json&, const Json&, Refusal& r) {
    return expect_integer(v, "di_mode", 0, kDIModeMost, r);
}
uint8_t apply_di_mode(const Module& m, const Json& v, const Json&) {
    // v is taken as already checked by check_di_mode, so it fits 14 bits and is written without a
    // further range test.
    return byte_of(DIO_SetDIMode(m.handle, v.get<uint32_t>()));
}

uint8_t save_do_mode(const Module& m, Json& out) { return save_word(DIO_GetDOMode, m, out); }
bool check_do_mode(const Module&, const Json& v, const Json&, const Json&, Refusal& r) {
    // Narrower than the input mode: one byte, 0 to 255, although the getter fills a 16-bit word.
    return expect_integer(v, "do_mode", 0, kDOModeMost, r);
}
uint8_t apply_do_mode(const Module& m, const Json& v, const Json&) {
    return byte_of(DIO_SetDOMode(m.handle, v.get<uint32_t>()));
}

// Saves the setting words as a bare array; their position is their only identity, and
// apply_counters compares by that same index.
uint8_t save_counters(const Module& m, Json& out) {
    TarvixCounterInfo info{};
    if (uint8_t status = byte_of(DIO_GetCounterInfo(m.handle, &info)); status != kOk) return status;
    out = Json::array();
    for (uint16_t w : info.settings) out.push_back(w);
    return kOk;
}

// The length is settled before the loop, so apply_counters may index six entries without testing.
bool check_counters(const Module&, const Json& v, const Json&, const Json&, Refusal& r) {
    if (!expect_array(v, "counters", kCounterWords, r)) return false;
    for (size_t i = 0; i < v.size(); ++i)
        if (!expect_integer(v[i], at("counters", i), 0, kCounterSettingMost, r)) return false;
    return true;
}

// Writes only the words that differ from held, selected through the request mask.
uint8_t apply_counters(const Module& m, const Json& v, const Json& held) {
    TarvixCounterInfo info{};
    for (int i = 0; i < kCounterWords; ++i) {
        // Each word is filled in, but only a changed one gets its request bit: changes at indexes
        // 0 and 2 give 0x01 | 0x04 = 0x05.
        info.settings[i] = v[i].get<uint16_t>();
        if (v[i] != held[i]) info.request |= static_cast<uint8_t>(1u << i);
    }
    // Nothing changed, so the module is not written at all.
    if ((info.request & kAllCounterWords) == 0) return kOk;
    return byte_of(DIO_SetCounterInfo(m.handle, &info));
}

// Gathers three separate reads before building the object, so a failure in one of them leaves out
// as it was.
uint8_t save_pulses(const Module& m, Json& out) {
    TarvixPulseInfo info{};
    if (uint8_t status = read_pulse_field(m, kPulseSettingFields, &info); status != kOk) return status;
    uint32_t counts[kPulseOutputs] = {}, timing[kPulseOutputs] = {};
    if (uint8_t status = byte_of(DIO_GetPulseOutputCount(m.handle, kAllChannels, counts)); status != kOk) return status;
    if (uint8_t status = byte_of(DIO_GetPulseFreq(m.handle, 0, timing)); status != kOk) return status;
    out = Json{{"settings", Json::array()}, {"counts", Json::array()}, {"timing", Json::array()}};
    // There are three settings but eight outputs, so the settings have a loop of their own; counts
    // and timing share an index, the output number.
    for (int i = 0; i < kPulseSettings; ++i) out["settings"].push_back(info.settings[i]);
    for (int n = 0; n < kPulseOutputs; ++n) {
        out["counts"].push_back(counts[n]);
        out["timing"].push_back(timing[n]);
    }
    return kOk;
}

// Each array's length is checked before its elements are looked up. Settings must fit a byte,
// while counts and timing may use the full 32 bits.
bool check_pulses(const Module&, const Json& v, const Json&, const Json&, Refusal& r) {
    if (!expect_object(v, "pulses", {"settings", "counts", "timing"}, r)) return false;
    if (!expect_array(v["settings"], "pulses.settings", kPulseSettings, r)) return false;
    for (size_t i = 0; i < kPulseSettings; ++i)
        if (!expect_integer(v["settings"][i], at("pulses.settings", i), 0, kPulseSettingMost, r)) return false;
    for (const char* name : {"counts", "timing"}) {
        std::string key = at("pulses", name);
        if (!expect_array(v[name], key, kPulseOutputs, r)) return false;
        for (size_t n = 0; n < kPulseOutputs; ++n)
            if (!expect_integer(v[name][n], at(key, n), 0, kWordMost, r)) return false;
    }
    return true;
}

// Sends changed settings first in one masked call, then goes output by output. A failure returns
// at once, leaving the writes before it in effect.
uint8_t apply_pulses(const Module& m, const Json& v, const Json& held) {
    TarvixPulseInfo info{};
    for (int i = 0; i < kPulseSettings; ++i) {
        info.settings[i] = v["settings"][i].get<uint16_t>();
        if (v["settings"][i] != held["settings"][i]) info.request |= static_cast<uint8_t>(1u << i);
    }
    // An empty mask means the settings match held, so the call is left out.
    if (info.request != 0)
        if (uint8_t status = byte_of(DIO_SetPulseInfo(m.handle, &info)); status != kOk) return status;
    // Counts and timing are compared separately, so changing only the timing of output 3 makes a
    // single DIO_SetPulseFreq call and leaves the counts alone.
    for (uint32_t n = 0; n < kPulseOutputs; ++n) {
        if (v["counts"][n] != held["counts"][n])
            if (uint8_t status = byte_of(DIO_SetPulseOutputCount(m.handle, n, v["counts"][n].get<uint32_t>()));
                status != kOk)
                return status;
        // The timing travels as one 32-bit word holding both halves, hence kBothHalves; a change
        // in either half rewrites the two together.
        if (v["timing"][n] != held["timing"][n])
            if (uint8_t status = byte_of(DIO_SetPulseFreq(m.handle, n, kBothHalves, v["timing"][n].get<uint32_t>()));
                status != kOk)
                return status;
    }
    return kOk;
}

// The zeroed array is filled by one library call and then walked in order, so a rule's index in
// the document is its index in the module's array.
uint8_t save_rules(const Module& m, Json& out) {
    TarvixLogicRule rules[TARVIX_LOGIC_RULES] = {};
    if (uint8_t status = byte_of(DIO_GetLogicRules(m.handle, 0, rules)); status != kOk) return status;
    out = Json::array();
    for (const TarvixLogicRule& rule : rules) {
        Json a = Json::array(), b = Json::array();
        for (const TarvixRuleATerm& t : rule.a) a.push_back(term_json(t.first_code, t.second_code, t.flag));
        for (const TarvixRuleBTerm& t : rule.b) b.push_back(term_json(t.first_code, t.second_code, t.flag));
        // Only a[0].value is saved, the counterpart of apply_rules giving all four A-terms the
        // same value.
        out.push_back(Json{{"flag", rule.flag != 0}, {"word_flag", rule.word_flag != 0}, {"value", rule.a[0].value},
                           {"a", a}, {"b", b}});
    }
    return kOk;
}

// Walks rules, then lists, then terms, and stops at the first misfit. Passing it is what lets
// apply_rules index and convert without tests.
bool check_rules(const Module&, const Json& v, const Json&, const Json&, Refusal& r) {
    if (!expect_array(v, "rules", TARVIX_LOGIC_RULES, r)) return false;
    for (size_t i = 0; i < v.size(); ++i) {
        std::string key = at("rules", i);
        const Json& rule = v[i];
        if (!expect_object(rule, key, {"flag", "word_flag", "value", "a", "b"}, r) ||
            !expect_boolean(rule["flag"], at(key, "flag"), r) ||
            !expect_boolean(rule["word_flag"], at(key, "word_flag"), r) ||
            !expect_integer(rule["value"], at(key, "value"), 0, kWordMost, r))
            return false;
        for (const char* terms : {"a", "b"}) {
            if (!expect_array(rule[terms], at(key, terms), 4, r)) return false;
            // The index is size_t to suit at(); the key grows with each nested call, so a refusal
            // names rule, list and term.
            for (size_t j = 0; j < 4; ++j)
                if (!check_term(rule[terms][j], at(at(key, terms), j), r)) return false;
        }
    }
    return true;
}

// The held rules go unused: the array is built afresh from v and sent in one call for all rules,
// changed or not.
uint8_t apply_rules(const Module& m, const Json& v, const Json&) {
    TarvixLogicRule rules[TARVIX_LOGIC_RULES] = {};
    for (int i = 0; i < TARVIX_LOGIC_RULES; ++i) {
        const Json& rule = v[i];
        TarvixLogicRule& out = rules[i];
        out.flag = rule["flag"].get<bool>() ? 1 : 0;
        out.word_flag = rule["word_flag"].get<bool>() ? 1 : 0;
        for (int j = 0; j < 4; ++j) {
            // The same number goes into each A-term of the rule; the B-terms receive only codes
            // and a flag.
            out.a[j].value = rule["value"].get<uint32_t>();
            out.a[j].first_code = rule["a"][j]["first"].get<uint8_t>();
            out.a[j].second_code = rule["a"][j]["second"].get<uint8_t>();
            out.a[j].flag = rule["a"][j]["flag"].get<bool>() ? 1 : 0;
            out.b[j].first_code = rule["b"][j]["first"].get<uint8_t>();
            out.b[j].second_code = rule["b"][j]["second"].get<uint8_t>();
            out.b[j].flag = rule["b"][j]["flag"].get<bool>() ? 1 : 0;
        }
    }
    return byte_of(DIO_SetLogicRules(m.handle, TARVIX_ALL_RULES, rules));
}

// size is set before the call, as the struct carries its own length, and address points at local
// storage that must outlive the call.
uint8_t save_peer(const Module& m, Json& out) {
    char address[16] = {};
    TarvixPpioPeer peer{.size = sizeof(TarvixPpioPeer), .flags = 0, .address = address};
    if (uint8_t status = byte_of(DIO_GetPPIO(m.handle, TARVIX_PPIO_PEER, &peer)); status != kOk) return status;
    std::string text = address;
    out = Json{{"enabled", (peer.flags & kPeerEnable) != 0},
               {"second_flag", (peer.flags & kPeerSecondFlag) != 0},
               {"address", text == "0.0.0.0" ? "" : text}};
    return kOk;
}

// Checks types first, then the address text, then agreement with the trap list, since the later
// steps rely on the earlier ones.
bool check_peer(const Module&, const Json& v, const Json&, const Json& doc, Refusal& r) {
    if (!expect_object(v, "peer", {"enabled", "second_flag", "address"}, r) ||
        !expect_boolean(v["enabled"], "peer.enabled", r) || !expect_boolean(v["second_flag"], "peer.second_flag", r))
        return false;
    if (!v["address"].is_string() || !trap_text_valid(v["address"].get<std::string>()))
        return refuse(r, "peer.address", "peer.address must be \"\" (none) or an IPv4 address a.b.c.d");
    const Json& given = doc["peer"];
    if (given.is_object() && given.contains("address") && doc.contains("traps") && doc["traps"].is_array() &&
        doc["traps"].size() == kTrapSlots && doc["traps"][kTrapSlots - 1] != v["address"])
        return refuse(r, "peer.address", "peer.address is trap slot 4: it must equal traps[3]");
    return true;
}

// Takes one of two routes. Enabled sends flags and address together and returns; disabled goes on
// to the steps below, which compare against held to avoid needless writes.
uint8_t apply_peer(const Module& m, const Json& v, const Json& held) {
    bool enabled = v["enabled"].get<bool>();
    bool second = v["second_flag"].get<bool>();
    std::string address = v["address"].get<std::string>();
    if (enabled) {
        // A named copy supplies the writable pointer that the struct takes, and it lives until the
        // call is over.
        std::string text = address.empty() ? "0.0.0.0" : address;
        TarvixPpioPeer peer{.size = sizeof(TarvixPpioPeer),
                            .flags = kPeerEnable | (second ? kPeerSecondFlag : 0),
                            .address = text.data()};
        return byte_of(DIO_SetPPIO(m.handle, TARVIX_PPIO_PEER, &peer));
    }
    // Switching off is needed only if the held state is enabled; the null address leaves the
    // address to the last step.
    if (held["enabled"].get<bool>()) {
        TarvixPpioPeer peer{.size = sizeof(TarvixPpioPeer), .flags = 0, .address = nullptr};
        if (uint8_t status = byte_of(DIO_SetPPIO(m.handle, TARVIX_PPIO_PEER, &peer)); status != kOk) return status;
    }
    if (second != held["second_flag"].get<bool>()) {
        // The flag is written as a whole register word, 1 or 0, and not as a bit of peer.flags.
        uint16_t word = second ? 1 : 0;
        if (uint8_t status = byte_of(SYS_WriteModuleValues(m.handle, kPeerSecondFlagRegister, &word, 1, 1, 0));
            status != kOk)
            return status;
    }
    if (address != held["address"].get<std::string>())
        return byte_of(DIO_SetSnmpTrapIP(m.handle, kPeerSlot, address.empty() ? "0.0.0.0" : address.c_str()));
    return kOk;
}

// Asks for the power-on field alone, so only info.power_on is used from the struct.
uint8_t save_power_on(const Module& m, Json& out) {
    TarvixPulseInfo info{};
    if (uint8_t status = read_pulse_field(m, kPowerOnField, &info); status != kOk) return status;
    out = info.power_on;
    return kOk;
}

// The same read with the other request bit; the two patterns are saved as separate sections.
uint8_t save_safety(const Module& m, Json& out) {
    TarvixPulseInfo info{};
    if (uint8_t status = read_pulse_field(m, kSafetyField, &info); status != kOk) return status;
    out = info.safety;
    return kOk;
}

bool check_power_on(const Module&, const Json& v, const Json&, const Json&, Refusal& r) {
    // One byte of output bits, the same width as the uint8_t that store_pattern reads back from
    // DIO_GetDIO.
    return expect_integer(v, "power_on", 0, kPatternMost, r);
}

bool check_safety(const Module&, const Json& v, const Json&, const Json&, Refusal& r) {
    return expect_integer(v, "safety", 0, kPatternMost, r);
}

// The outputs really change to the pattern for the length of the store, so applying this section
// is visible on the wires even when the pattern equals the held one.
uint8_t apply_power_on(const Module& m, const Json& v, const Json&) {
    return store_pattern(m, v.get<uint32_t>(), DIO_SetPowerOnDO);
}

uint8_t apply_safety(const Module& m, const Json& v, const Json&) {
    // Differs from apply_power_on only in the store function, so it drives and restores the
    // outputs a second time when both sections are applied.
    return store_pattern(m, v.get<uint32_t>(), DIO_SetSafetyDO);
}

}  // namespace tarvix::catalog
