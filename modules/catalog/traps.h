// The four SNMP trap slots of any model, each in its place.
#pragma once

#include <string>

#include "catalog.h"

namespace tarvix::catalog {

// Reads the four slots in one transfer; an empty slot reads "".
uint8_t read_trap_slots(const Model& m, uint32_t handle, std::string (&slots)[kTrapSlots]);

// Whether `text` is an address a slot takes: "" or four decimal numbers 0-255
// without leading zeros, not 255.255.255.255 (the libraries refuse that one).
bool trap_text_valid(const std::string& text);

// Writes one slot ("" empties it).
uint8_t write_trap_slot(const Model& m, uint32_t handle, int slot, const std::string& text);

}  // namespace tarvix::catalog
