// Configuration documents: one section per key, each with its read, its
// checks and its write. The table (config/sections.cpp) lists the sections in
// the order the libraries require them written.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "catalog.h"

namespace tarvix::catalog {

using Json = nlohmann::ordered_json;

constexpr int kDocumentVersion = 1;

// Why a document is refused: the key (a path such as "outputs[2].range") and the reason.
struct Refusal {
    std::string key;
    std::string reason;
};

struct Module {
    const Model& model;
    uint32_t handle;
};

struct Section {
    const char* key;
    uint32_t needs;  // the TARVIX_MOD_* feature a model must offer to have this key
    // Reads the setting as the module holds it.
    uint8_t (*save)(const Module& m, Json& out);
    // Checks a desired value (the held one with the document's overlaid); `doc`
    // is the whole document, for settings that depend on another key. A value
    // the module already holds passes: a saved document always loads back.
    bool (*check)(const Module& m, const Json& desired, const Json& held, const Json& doc, Refusal& refusal);
    // Writes the desired value where it differs from the held one.
    uint8_t (*apply)(const Module& m, const Json& desired, const Json& held);
};

std::span<const Section> sections();
bool offers(const Model& m, const Section& s);

// The sections' parts, one file per family.
uint8_t save_watchdog(const Module& m, Json& out);
bool check_watchdog(const Module& m, const Json& v, const Json& held, const Json& doc, Refusal& r);
uint8_t apply_watchdog(const Module& m, const Json& v, const Json& held);
uint8_t save_traps(const Module& m, Json& out);
bool check_traps(const Module& m, const Json& v, const Json& held, const Json& doc, Refusal& r);
uint8_t apply_traps(const Module& m, const Json& v, const Json& held);
uint8_t save_trap_count(const Module& m, Json& out);
bool check_trap_count(const Module& m, const Json& v, const Json& held, const Json& doc, Refusal& r);
uint8_t apply_trap_count(const Module& m, const Json& v, const Json& held);

uint8_t save_range(const Module& m, Json& out);
bool check_range(const Module& m, const Json& v, const Json& held, const Json& doc, Refusal& r);
uint8_t apply_range(const Module& m, const Json& v, const Json& held);
uint8_t save_channels(const Module& m, Json& out);
bool check_channels(const Module& m, const Json& v, const Json& held, const Json& doc, Refusal& r);
uint8_t apply_channels(const Module& m, const Json& v, const Json& held);
uint8_t save_alarm_info(const Module& m, Json& out);
bool check_alarm_info(const Module& m, const Json& v, const Json& held, const Json& doc, Refusal& r);
uint8_t apply_alarm_info(const Module& m, const Json& v, const Json& held);
uint8_t save_alarm_limits(const Module& m, Json& out);
bool check_alarm_limits(const Module& m, const Json& v, const Json& held, const Json& doc, Refusal& r);
uint8_t apply_alarm_limits(const Module& m, const Json& v, const Json& held);
uint8_t save_cjc_offset(const Module& m, Json& out);
bool check_cjc_offset(const Module& m, const Json& v, const Json& held, const Json& doc, Refusal& r);
uint8_t apply_cjc_offset(const Module& m, const Json& v, const Json& held);

uint8_t save_outputs(const Module& m, Json& out);
bool check_outputs(const Module& m, const Json& v, const Json& held, const Json& doc, Refusal& r);
uint8_t apply_outputs(const Module& m, const Json& v, const Json& held);

uint8_t save_di_mode(const Module& m, Json& out);
bool check_di_mode(const Module& m, const Json& v, const Json& held, const Json& doc, Refusal& r);
uint8_t apply_di_mode(const Module& m, const Json& v, const Json& held);
uint8_t save_do_mode(const Module& m, Json& out);
bool check_do_mode(const Module& m, const Json& v, const Json& held, const Json& doc, Refusal& r);
uint8_t apply_do_mode(const Module& m, const Json& v, const Json& held);
uint8_t save_counters(const Module& m, Json& out);
bool check_counters(const Module& m, const Json& v, const Json& held, const Json& doc, Refusal& r);
uint8_t apply_counters(const Module& m, const Json& v, const Json& held);
uint8_t save_pulses(const Module& m, Json& out);
bool check_pulses(const Module& m, const Json& v, const Json& held, const Json& doc, Refusal& r);
uint8_t apply_pulses(const Module& m, const Json& v, const Json& held);
uint8_t save_rules(const Module& m, Json& out);
bool check_rules(const Module& m, const Json& v, const Json& held, const Json& doc, Refusal& r);
uint8_t apply_rules(const Module& m, const Json& v, const Json& held);
uint8_t save_peer(const Module& m, Json& out);
bool check_peer(const Module& m, const Json& v, const Json& held, const Json& doc, Refusal& r);
uint8_t apply_peer(const Module& m, const Json& v, const Json& held);
uint8_t save_power_on(const Module& m, Json& out);
uint8_t save_safety(const Module& m, Json& out);
bool check_power_on(const Module& m, const Json& v, const Json& held, const Json& doc, Refusal& r);
bool check_safety(const Module& m, const Json& v, const Json& held, const Json& doc, Refusal& r);
uint8_t apply_power_on(const Module& m, const Json& v, const Json& held);
uint8_t apply_safety(const Module& m, const Json& v, const Json& held);

// ---- Checks shared by the sections: each fills `r` and returns false on refusal. ----
bool refuse(Refusal& r, const std::string& key, const std::string& reason);
bool expect_integer(const Json& v, const std::string& key, int64_t low, int64_t high, Refusal& r);
bool expect_boolean(const Json& v, const std::string& key, Refusal& r);
bool expect_number(const Json& v, const std::string& key, double low, double high, const std::string& unit, Refusal& r);
bool expect_array(const Json& v, const std::string& key, size_t size, Refusal& r);
bool expect_object(const Json& v, const std::string& key, std::initializer_list<const char*> keys, Refusal& r);
// "key[i]" and "key.name".
std::string at(const std::string& key, size_t i);
std::string at(const std::string& key, const char* name);
// A number as the report shows it: "6553.5", "-10".
std::string number_text(double v);

// The held value with the document's value laid over it: objects key by key,
// arrays of the same length element by element, anything else replaced.
Json overlay(const Json& held, const Json& given);

// One difference between two values, at a leaf.
struct Difference {
    std::string key;
    Json from;
    Json to;
};
// Leaves where `to` differs from `from` (numbers within a billionth count as equal).
void differences(const std::string& key, const Json& from, const Json& to, std::vector<Difference>& out);
bool same(const Json& a, const Json& b);

}  // namespace tarvix::catalog
