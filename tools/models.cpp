/*
 * Describes the supported module models in one constant table and answers lookups on it. A row
 * joins a model's code, title, feature bits and channel counts with pointers to the kit functions
 * of its family, so that code holding a row can work with a module without branching on the model.
 * Two smaller tables give the wording for a feature and the decimals for a unit. The lookups scan
 * from the top and fall back to a fixed answer when nothing matches; nothing here changes at run
 * time.
 */
#include "models.h"

#include "tarvix/Tarvix7319r.h"
#include "tarvix/Tarvix7341r.h"
#include "tarvix/Tarvix7362r.h"
#include "tarvix/Tarvix7373r.h"
#include "tarvix/Tarvix7386r.h"

namespace tarvix::tool {
namespace {

// A null pointer marks a call the row does not provide, so test the feature or the pointer before
// calling. Features and pointers have to agree: the 7373 lacks kAlarmLimits and both its limit
// functions are null. For the 7386, channels counts the 8 outputs and inputs the 14 inputs.
constexpr Model kModels[] = {
    {.code = "7373", .title = "8-channel thermocouple input",
     .features = kInputs | kCjc | kTraps | kResetStatus, .channels = 8, .inputs = 0,
     .range_name = TC_GetRangeName, .range_unit = TC_GetRangeUnit,
     .get_range = TC_GetInputRange, .set_range = TC_SetInputRange, .get_values = TC_GetAI,
     .get_enabled = TC_GetChannelStatus, .set_enabled = TC_SetChannelStatus,
     .set_limits = nullptr, .get_limits = nullptr,
     .set_trap = TC_SetSnmpTrapIP, .get_traps = TC_GetSnmpTrapIP},
    {.code = "7362", .title = "8-channel voltage and current input",
     .features = kInputs | kAlarmLimits | kTraps | kResetStatus, .channels = 8, .inputs = 0,
     .range_name = AI_GetRangeName, .range_unit = AI_GetRangeUnit,
     .get_range = AI_GetInputRange, .set_range = AI_SetInputRange, .get_values = AI_GetAI,
     .get_enabled = AI_GetChannelStatus, .set_enabled = AI_SetChannelStatus,
     .set_limits = AI_SetAlarmLimits, .get_limits = AI_GetAlarmLimits,
     .set_trap = AI_SetSnmpTrapIP, .get_traps = AI_GetSnmpTrapIP},
    {.code = "7341", .title = "4-channel RTD input",
     .features = kInputs | kAlarmLimits | kTraps | kResetStatus, .channels = 4, .inputs = 0,
     .range_name = RTD_GetRangeName, .range_unit = RTD_GetRangeUnit,
     .get_range = RTD_GetInputRange, .set_range = RTD_SetInputRange, .get_values = RTD_GetAI,
     .get_enabled = RTD_GetChannelStatus, .set_enabled = RTD_SetChannelStatus,
     .set_limits = RTD_SetAlarmLimits, .get_limits = RTD_GetAlarmLimits,
     .set_trap = RTD_SetSnmpTrapIP, .get_traps = RTD_GetSnmpTrapIP},
    // Output ranges are per channel, in the output configuration.
    {.code = "7319", .title = "4-channel analog output",
     .features = kAnalogOutputs | kTraps | kResetStatus, .channels = 4, .inputs = 0,
     .range_name = AO_GetRangeName, .range_unit = AO_GetRangeUnit,
     .get_range = nullptr, .set_range = nullptr, .get_values = AO_GetAO,
     .get_enabled = nullptr, .set_enabled = nullptr,
     .set_limits = nullptr, .get_limits = nullptr,
     .set_trap = AO_SetSnmpTrapIP, .get_traps = AO_GetSnmpTrapIP},
    {.code = "7386", .title = "digital I/O, 14 inputs and 8 outputs",
     .features = kDigital | kTraps, .channels = 8, .inputs = 14,
     .range_name = nullptr, .range_unit = nullptr,
     .get_range = nullptr, .set_range = nullptr, .get_values = nullptr,
     .get_enabled = nullptr, .set_enabled = nullptr,
     .set_limits = nullptr, .get_limits = nullptr,
     .set_trap = DIO_SetSnmpTrapIP, .get_traps = DIO_GetSnmpTrapIP},
};

// The name is a phrase with its article, to be set into a sentence as it is.
struct FeatureName {
    Feature feature;
    const char* name;
};

// The model codes in these phrases are typed by hand; a row added to kModels with one of these
// features needs its code added here too.
constexpr FeatureName kFeatureNames[] = {
    {.feature = kInputs, .name = "an input module (7373, 7362, 7341)"},
    {.feature = kAlarmLimits, .name = "a module with alarm limits (7362, 7341)"},
    {.feature = kCjc, .name = "a thermocouple module (7373)"},
    {.feature = kAnalogOutputs, .name = "an analog output module (7319)"},
    {.feature = kDigital, .name = "a digital I/O module (7386)"},
    {.feature = kTraps, .name = "a module with SNMP traps"},
    {.feature = kResetStatus, .name = "a module with a reset status"},
};

struct UnitDecimals {
    std::string_view unit;
    int decimals;
};

// Units are matched as whole strings, byte for byte, so "mV" does not fall under "V" and "°C" must
// be encoded as it is here.
constexpr UnitDecimals kUnitDecimals[] = {
    {.unit = "V", .decimals = 3},
    {.unit = "mA", .decimals = 3},
    {.unit = "mV", .decimals = 1},
    {.unit = "°C", .decimals = 1},
};

}  // namespace

// The whole code has to match; "737" finds nothing and gives null. The pointer leads into the
// constant table, so it stays valid and is not to be freed.
const Model* find_model(std::string_view code) {
    for (const Model& m : kModels)
        if (code == m.code) return &m;
    return nullptr;
}

// Compared for equality, not as a mask: a value with two bits set matches no row and gets the
// general phrase.
const char* feature_name(Feature feature) {
    for (const FeatureName& f : kFeatureNames)
        if (f.feature == feature) return f.name;
    return "another module";
}

// A unit without a row gets 3 decimals, the same as "V" and "mA"; "mV" and "°C" get 1.
int decimals_of(std::string_view unit) {
    for (const UnitDecimals& u : kUnitDecimals)
        if (u.unit == unit) return u.decimals;
    return 3;
}

}  // namespace tarvix::tool
