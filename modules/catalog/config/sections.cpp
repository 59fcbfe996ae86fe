// The keys of a configuration document, in the order they are written: the
// input range before the alarm limits scaled by it, outputs' ranges before their
// values, the watchdog last so that it does not run out halfway.
#include "config.h"

namespace tarvix::catalog {
namespace {

// clang-format off
constexpr Section kSections[] = {
    {.key = "range", .needs = TARVIX_MOD_INPUTS, .save = save_range, .check = check_range, .apply = apply_range},
    {.key = "channels", .needs = TARVIX_MOD_INPUTS, .save = save_channels, .check = check_channels,
     .apply = apply_channels},
    {.key = "alarm_info", .needs = TARVIX_MOD_ALARM_LIMITS, .save = save_alarm_info, .check = check_alarm_info,
     .apply = apply_alarm_info},
    {.key = "alarm_limits", .needs = TARVIX_MOD_ALARM_LIMITS, .save = save_alarm_limits,
     .check = check_alarm_limits, .apply = apply_alarm_limits},
    {.key = "cjc_offset", .needs = TARVIX_MOD_CJC, .save = save_cjc_offset, .check = check_cjc_offset,
     .apply = apply_cjc_offset},
    {.key = "outputs", .needs = TARVIX_MOD_ANALOG_OUTPUTS, .save = save_outputs, .check = check_outputs,
     .apply = apply_outputs},
    {.key = "di_mode", .needs = TARVIX_MOD_DIGITAL_INPUTS, .save = save_di_mode, .check = check_di_mode,
     .apply = apply_di_mode},
    {.key = "do_mode", .needs = TARVIX_MOD_DIGITAL_OUTPUTS, .save = save_do_mode, .check = check_do_mode,
     .apply = apply_do_mode},
    {.key = "counters", .needs = TARVIX_MOD_COUNTERS, .save = save_counters, .check = check_counters,
     .apply = apply_counters},
    {.key = "pulses", .needs = TARVIX_MOD_PULSE_OUTPUTS, .save = save_pulses, .check = check_pulses,
     .apply = apply_pulses},
    {.key = "rules", .needs = TARVIX_MOD_LOGIC_RULES, .save = save_rules, .check = check_rules,
     .apply = apply_rules},
    {.key = "traps", .needs = TARVIX_MOD_TRAPS, .save = save_traps, .check = check_traps, .apply = apply_traps},
    // After the traps: the peer address is trap slot 4.
    {.key = "peer", .needs = TARVIX_MOD_PEER_TO_PEER, .save = save_peer, .check = check_peer, .apply = apply_peer},
    {.key = "trap_count", .needs = TARVIX_MOD_TRAPS, .save = save_trap_count, .check = check_trap_count,
     .apply = apply_trap_count},
    {.key = "power_on", .needs = TARVIX_MOD_DIGITAL_OUTPUTS, .save = save_power_on, .check = check_power_on,
     .apply = apply_power_on},
    {.key = "safety", .needs = TARVIX_MOD_DIGITAL_OUTPUTS, .save = save_safety, .check = check_safety,
     .apply = apply_safety},
    {.key = "watchdog", .needs = 0, .save = save_watchdog, .check = check_watchdog, .apply = apply_watchdog},
};
// clang-format on

}  // namespace

std::span<const Section> sections() { return kSections; }

bool offers(const Model& m, const Section& s) { return s.needs == 0 || (m.features & s.needs) != 0; }

}  // namespace tarvix::catalog
