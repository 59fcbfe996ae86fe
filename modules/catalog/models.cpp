// The models the kit knows: one row each, and the library tables the rows point to.
// Adding a model: its row here, its library tables, and its ops file if its family has none.
#include "ai_registers.h"
#include "ao_registers.h"
#include "catalog.h"
#include "dio_registers.h"
#include "inputs.h"
#include "outputs_family.h"
#include "rtd_registers.h"
#include "tarvix/Tarvix7319r.h"
#include "tarvix/Tarvix7341r.h"
#include "tarvix/Tarvix7362r.h"
#include "tarvix/Tarvix7373r.h"
#include "tarvix/Tarvix7386r.h"
#include "tc_registers.h"

namespace tarvix::catalog {
namespace {

// clang-format off
constexpr InputLib kTcLib{
    .get_range = TC_GetInputRange, .set_range = TC_SetInputRange, .get_values = TC_GetAI,
    .get_mask = TC_GetChannelStatus, .set_channel = TC_SetChannelStatus,
    .set_limits = nullptr, .get_limits = nullptr, .get_alarm_info = nullptr, .set_alarm_info = nullptr,
    .alarm_info_max = 0,
};
// Library table of the 7362 row. The limit ops in inputs.cpp test set_limits and get_limits for
// null and refuse the call when they are, which is how the 7373 goes without alarm limits. Filling
// them in here therefore has to go together with TARVIX_MOD_ALARM_LIMITS in the row. Designated
// initializers must follow the field order of InputLib.
constexpr InputLib kAiLib{
    .get_range = AI_GetInputRange, .set_range = AI_SetInputRange, .get_values = AI_GetAI,
    .get_mask = AI_GetChannelStatus, .set_channel = AI_SetChannelStatus,
    .set_limits = AI_SetAlarmLimits, .get_limits = AI_GetAlarmLimits,
    .get_alarm_info = AI_GetAlarmInfo, .set_alarm_info = AI_SetAlarmInfo,
    .alarm_info_max = ai::kModule.alarm_info_bits,
};
// Library table of the 7341 row. The shared input ops mix this table with the row's own fields:
// set_range checks a code with the row's range_name before calling the library, and set_limits
// checks both values against the row's spans. The table, range_name and spans must therefore
// describe the same module, or codes would be judged by another model's ranges.
constexpr InputLib kRtdLib{
    .get_range = RTD_GetInputRange, .set_range = RTD_SetInputRange, .get_values = RTD_GetAI,
    .get_mask = RTD_GetChannelStatus, .set_channel = RTD_SetChannelStatus,
    .set_limits = RTD_SetAlarmLimits, .get_limits = RTD_GetAlarmLimits,
    .get_alarm_info = RTD_GetAlarmInfo, .set_alarm_info = RTD_SetAlarmInfo,
    .alarm_info_max = rtd::kModule.alarm_info_bits,
};
// clang-format on

constexpr TrapLib kTcTraps{.set_address = TC_SetSnmpTrapIP,
                           .set_count = TC_SetSnmpTrapCount,
                           .get_count = TC_GetSnmpTrapCount,
                           .registers = &tc::kTraps};
// The setter and the registers are used by different paths: write_trap_slot goes through
// set_address, while read_trap_slots reads the registers directly. Both must belong to the same
// library, or a slot would be read back from somewhere other than where it was written.
constexpr TrapLib kAiTraps{.set_address = AI_SetSnmpTrapIP,
                           .set_count = AI_SetSnmpTrapCount,
                           .get_count = AI_GetSnmpTrapCount,
                           .registers = &ai::kTraps};
// Kept apart from the 7362's table even though both rows share kInputOps, because the trap
// functions and registers belong to the model library and not to the family.
constexpr TrapLib kRtdTraps{.set_address = RTD_SetSnmpTrapIP,
                            .set_count = RTD_SetSnmpTrapCount,
                            .get_count = RTD_GetSnmpTrapCount,
                            .registers = &rtd::kTraps};
// The 7319 has no InputLib, yet its slots work like those of the input models, since the trap code
// looks only at the row's traps pointer. A row with a null pointer there would get
// kInvalidArgument from both the read and the write.
constexpr TrapLib kAoTraps{.set_address = AO_SetSnmpTrapIP,
                           .set_count = AO_SetSnmpTrapCount,
                           .get_count = AO_GetSnmpTrapCount,
                           .registers = &ao::kTraps};
// The table holds the address of dio::kTraps and not a copy, as the other trap tables do with
// theirs, so the register description must have static storage.
constexpr TrapLib kDioTraps{.set_address = DIO_SetSnmpTrapIP,
                            .set_count = DIO_SetSnmpTrapCount,
                            .get_count = DIO_GetSnmpTrapCount,
                            .registers = &dio::kTraps};

// The features that the 7373, 7362 and 7341 rows have in common; each row adds its own, such as
// TARVIX_MOD_CJC. The other two rows spell out their sets because neither matches this one: the
// 7319 has no TARVIX_MOD_TRAP_RESET, and the 7386 has no TARVIX_MOD_RESET_STATUS. A flag added
// here appears on all three input models at once.
constexpr uint32_t kInputModule =
    TARVIX_MOD_INPUTS | TARVIX_MOD_TRAPS | TARVIX_MOD_RESET_STATUS | TARVIX_MOD_TRAP_RESET;

// clang-format off
const Model kModels[] = {
    {.code = "7373", .title = "8-channel thermocouple input", .features = kInputModule | TARVIX_MOD_CJC,
     .inputs = 8, .outputs = 0, .digital_inputs = 0, .digital_outputs = 0, .counters = 0, .pulse_outputs = 0,
     .library = "Tarvix7373r", .prefix = "TC", .error_base = TARVIX_BASE_TC,
     .range_name = TC_GetRangeName, .range_unit = TC_GetRangeUnit, .spans = {},
     .traps = &kTcTraps, .input = &kTcLib, .ops = &kInputOps},
    {.code = "7362", .title = "8-channel voltage and current input",
     .features = kInputModule | TARVIX_MOD_ALARM_LIMITS,
     .inputs = 8, .outputs = 0, .digital_inputs = 0, .digital_outputs = 0, .counters = 0, .pulse_outputs = 0,
     .library = "Tarvix7362r", .prefix = "AI", .error_base = TARVIX_BASE_AI,
     .range_name = AI_GetRangeName, .range_unit = AI_GetRangeUnit, .spans = ai::kRanges,
     .traps = &kAiTraps, .input = &kAiLib, .ops = &kInputOps},
    {.code = "7341", .title = "4-channel RTD input", .features = kInputModule | TARVIX_MOD_ALARM_LIMITS,
     .inputs = 4, .outputs = 0, .digital_inputs = 0, .digital_outputs = 0, .counters = 0, .pulse_outputs = 0,
     .library = "Tarvix7341r", .prefix = "RTD", .error_base = TARVIX_BASE_RTD,
     .range_name = RTD_GetRangeName, .range_unit = RTD_GetRangeUnit, .spans = rtd::kRanges,
     .traps = &kRtdTraps, .input = &kRtdLib, .ops = &kInputOps},
    {.code = "7319", .title = "4-channel analog output",
     .features = TARVIX_MOD_ANALOG_OUTPUTS | TARVIX_MOD_TRAPS | TARVIX_MOD_RESET_STATUS,
     .inputs = 0, .outputs = 4, .digital_inputs = 0, .digital_outputs = 0, .counters = 0, .pulse_outputs = 0,
     .library = "Tarvix7319r", .prefix = "AO", .error_base = TARVIX_BASE_AO,
     .range_name = AO_GetRangeName, .range_unit = AO_GetRangeUnit, .spans = ao::kRanges,
     .traps = &kAoTraps, .input = nullptr, .ops = &kAnalogOutputOps},
    // Register 6 of the 7386 is its default-settings command, not a reset status.
    {.code = "7386", .title = "digital I/O, 14 inputs and 8 outputs",
     .features = TARVIX_MOD_DIGITAL_INPUTS | TARVIX_MOD_DIGITAL_OUTPUTS | TARVIX_MOD_COUNTERS |
                 TARVIX_MOD_PULSE_OUTPUTS | TARVIX_MOD_TRAPS | TARVIX_MOD_TRAP_RESET | TARVIX_MOD_LOGIC_RULES |
                 TARVIX_MOD_PEER_TO_PEER,
     .inputs = 0, .outputs = 0, .digital_inputs = 14, .digital_outputs = 8, .counters = 14, .pulse_outputs = 8,
     .library = "Tarvix7386r", .prefix = "DIO", .error_base = TARVIX_BASE_DIO,
     .range_name = nullptr, .range_unit = nullptr, .spans = {},
     .traps = &kDioTraps, .input = nullptr, .ops = &kDigitalOps},
};
// clang-format on

}  // namespace

// The span views a constant array with static storage, so pointers to its rows stay valid for the
// life of the program and need no release.
std::span<const Model> models() { return kModels; }

}  // namespace tarvix::catalog
