// What every setting command prints: a row of setting, target, from, to and
// unit, each the value the module held before and holds after.
#pragma once

#include <string_view>

#include "commands.h"

namespace tarvix::tool {

inline constexpr int kTrapSlots = 4;  // SNMP trap address slots, numbered from 1

// With rows of several modules the text line begins with the module's address.
void print_change(Session& s, std::string_view setting, std::string_view target, Field from, Field to,
                  std::string_view unit);
// "nothing to change", for people (text only).
void print_nothing_to_change(Session& s);

// "on" or "off" as a field.
Field state(bool on);

// The range in force of input module (channel ignored) or output `channel`.
uint32_t range_in_force(const Session& s, int channel);
// "16 (T type thermocouple, -270 to 400 °C)".
std::string range_text(const Session& s, uint32_t code);
// The unit of a range, "" when the catalog does not know it.
std::string range_unit(const Session& s, uint32_t code);

}  // namespace tarvix::tool
