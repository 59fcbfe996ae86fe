// What a module's worker knows after a poll or a change of state, before any face of the
// gateway (the JSON topics, a store, a page) renders it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/quality.h"

namespace tarvix::gateway {

enum class ModuleState { Unknown, Online, Offline, WrongModel };

// "online", "offline", "wrong model" ("unknown" before the first poll).
const char* state_name(ModuleState state);

struct ChannelReading {
    std::string name;  // the catalog's channel name: "ch0", "ao3", "di7", ...
    double value = 0;  // meaningful only when the quality is good
    std::string unit;
    std::string range;  // the range in force, by name
    uint32_t status = 0;
    bool enabled = true;
    // Decided once, where the reading is taken (channel_quality); faces read it, never judge.
    Quality quality = Quality::Good;
    // Against the module's own alarm limits, decided where the reading is taken (channel_alarm).
    Alarm alarm = Alarm::None;
};

// One channel of a module as the catalog lists it, with the unit and span of the range in
// force as the module told them.
struct ChannelLayout {
    std::string name;     // "ch0", "ao1", "di3", "do5", "counter2"
    uint32_t family = 0;  // TARVIX_FAMILY_*
    int index = 0;        // within the family
    bool writable = false;
    std::string unit;  // "" where none was read
    bool has_span = false;
    double low = 0;  // meaningful only with has_span
    double high = 0;
    bool operator==(const ChannelLayout&) const = default;
};

// A module's channels, made when the module is detected and again when a range changes.
struct ModuleLayout {
    std::string module;
    std::string model;     // "7373"
    std::string firmware;  // as the module reports it, "" where it could not be read
    std::vector<ChannelLayout> channels;  // the catalog's order
    bool operator==(const ModuleLayout&) const = default;
};

// One poll's readings of one module (after the channel filter and the deadband).
struct Reading {
    std::string module;
    std::chrono::system_clock::time_point time;  // when the poll started
    std::string model;
    std::vector<ChannelReading> channels;
};

// A module's state, the reason of a state other than online, and when it began.
struct ModuleStatus {
    std::string module;
    ModuleState state = ModuleState::Unknown;
    std::string reason;
    std::chrono::system_clock::time_point since;
    // The kit's status code behind the reason (0 for the gateway's own words), and for a
    // wrong model the model that answers and the one expected: the page words them itself.
    uint32_t code = 0;
    std::string found_model, expected_model;
};

}  // namespace tarvix::gateway
