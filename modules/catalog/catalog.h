// The catalog: one row per model saying what it offers and which functions
// serve it. Internal helpers return a status byte; the MOD_ exports add
// TARVIX_BASE_MOD once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "range_names.h"
#include "snmp_traps.h"
#include "status_byte.h"
#include "tarvix/TarvixModr.h"

namespace tarvix::catalog {

using frame::kTrapSlots;

using RangeText = const char* (*)(uint32_t code);

// A range with the span of values it covers, from the model library's own table.
using RangeSpan = frame::RangeName;

// The SNMP trap functions of one model library, and its trap registers as its
// register header gives them (the libraries list slots only up to the first empty
// one, so the catalog has the frame read the slots to keep each slot in its place).
struct TrapLib {
    uint32_t (*set_address)(uint32_t handle, uint32_t slot, const char* address);
    uint32_t (*set_count)(uint32_t handle, uint32_t count);
    uint32_t (*get_count)(uint32_t handle, uint8_t* count);
    const frame::TrapRegisters* registers;
};

struct Model;

// What a model's own ops file provides; null where the model has no such thing.
struct Ops {
    // Fills out[0..channel count-1]; returns the first failed transfer's byte.
    uint8_t (*read_channels)(const Model& m, uint32_t handle, TarvixReading* out);
    uint8_t (*set_output)(const Model& m, uint32_t handle, int32_t channel, double value);
    uint8_t (*get_output)(const Model& m, uint32_t handle, int32_t channel, double* value);
    uint8_t (*get_range)(const Model& m, uint32_t handle, int32_t channel, uint32_t* code);
    uint8_t (*set_range)(const Model& m, uint32_t handle, int32_t channel, uint32_t code);
    uint8_t (*get_enabled)(const Model& m, uint32_t handle, int32_t channel, bool* on);
    uint8_t (*set_enabled)(const Model& m, uint32_t handle, int32_t channel, bool on);
    uint8_t (*get_slew_rate)(const Model& m, uint32_t handle, int32_t channel, uint32_t* code);
    uint8_t (*set_slew_rate)(const Model& m, uint32_t handle, int32_t channel, uint32_t code);
    uint8_t (*get_modes)(const Model& m, uint32_t handle, uint32_t* di_mode, uint32_t* do_mode);
    uint8_t (*get_limits)(const Model& m, uint32_t handle, int32_t channel, double* low, double* high);
    uint8_t (*set_limits)(const Model& m, uint32_t handle, int32_t channel, double low, double high);
};

struct InputLib;  // inputs.h

struct Model {
    const char* code;  // as SYS_GetModuleName reads it
    const char* title;
    uint32_t features;  // TARVIX_MOD_*
    int32_t inputs;
    int32_t outputs;
    int32_t digital_inputs;
    int32_t digital_outputs;
    int32_t counters;
    int32_t pulse_outputs;
    const char* library;   // the model library's file name stem, as cmake/models.cmake names it
    const char* prefix;    // its functions' prefix
    uint32_t error_base;   // TARVIX_BASE_* its functions add to a status byte
    RangeText range_name;  // input range, or output range of each output
    RangeText range_unit;
    std::span<const RangeSpan> spans;  // where the model's values may lie, by range
    const TrapLib* traps;
    const InputLib* input;  // input modules only
    const Ops* ops;
};

std::span<const Model> models();
const Model* find_model(std::string_view code);

// Channels MOD_ReadChannels returns for the model.
int32_t channel_count(const Model& m);

// The span of range `code` of the model, or null.
const RangeSpan* span_of(const Model& m, uint32_t code);

// The range codes the model offers, as "8 (+/-10 V), 9 (+/-5 V), ..." for a refusal.
std::string offered_ranges(const Model& m);

// Finds the module's model from its code, the cached one unless `fresh` (read
// once per link otherwise): kUnknownModel with `code` filled when the kit does
// not know it; kWrongModel when it is not the model the handle served before
// (a module swapped behind the address), unless `fresh`, which adopts it.
uint8_t detect(uint32_t handle, const Model** model, char* code, size_t size, bool fresh = false);

// Records `found` as the model behind `handle` on its first sight or when
// `adopt`; kWrongModel when the handle served another model before.
uint8_t served_model(uint32_t handle, const Model& found, bool adopt);

// Fills a model record from a row, as far as the caller's size asks (never past it).
void fill_info(const Model& m, TarvixModelInfo* info);

// Fills a caller's record from `full` (size kept): the first published fields,
// or every field where the caller's size holds them all.
void store_info(const TarvixModelInfo& full, TarvixModelInfo* info);

// Copies text into a fixed field, cut to fit, always NUL-terminated.
void copy_text(char* field, size_t size, std::string_view text);

template <size_t N>
void copy_text(char (&field)[N], std::string_view text) {
    copy_text(field, N, text);
}

// Checks that a double lies within [low, high] and is a number.
inline bool within(double v, double low, double high) { return v >= low && v <= high; }

}  // namespace tarvix::catalog
