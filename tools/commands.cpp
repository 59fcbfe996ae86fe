#include "commands.h"

#include "tarvix/TarvixAPIr.h"

namespace tarvix::tool {
namespace {

constexpr int kMany = 125;  // raw write: one transfer's worth of registers

constexpr Command kCommands[] = {
    {.name = "info", .synopsis = "ADDR", .summary = "model, firmware, watchdog, reset status, ranges, channel states",
     .needs = 0, .options = 0, .min_args = 0, .max_args = 0, .run = run_info},
    {.name = "read", .synopsis = "ADDR [--channel N] [--interval SECONDS] [--count N]",
     .summary = "every channel in its unit with the range name, once or repeatedly",
     .needs = kInputs | kAnalogOutputs | kDigital, .options = kOptChannel | kOptInterval | kOptCount,
     .min_args = 0, .max_args = 0, .run = run_read},
    {.name = "range", .synopsis = "ADDR CODE|NAME [--channel N]",
     .summary = "input range, or output range of one or every output (7319)", .needs = kInputs | kAnalogOutputs,
     .options = kOptChannel, .min_args = 1, .max_args = 1, .run = run_range},
    {.name = "channel", .synopsis = "ADDR N on|off", .summary = "switch an input channel on or off",
     .needs = kInputs, .options = 0, .min_args = 2, .max_args = 2, .run = run_channel},
    {.name = "watchdog", .synopsis = "ADDR on|off|reset|timeout SECONDS",
     .summary = "switch, reset or time the watchdog", .needs = 0, .options = 0, .min_args = 1, .max_args = 2,
     .run = run_watchdog},
    {.name = "cjc", .synopsis = "ADDR offset DEGREES|calibrate",
     .summary = "cold-junction offset in degrees Celsius, or start a calibration (7373)", .needs = kCjc,
     .options = 0, .min_args = 1, .max_args = 2, .run = run_cjc},
    {.name = "alarm", .synopsis = "ADDR N FIRST SECOND", .summary = "the two alarm limits of a channel (7362, 7341)",
     .needs = kAlarmLimits, .options = 0, .min_args = 3, .max_args = 3, .run = run_alarm},
    {.name = "ao", .synopsis = "ADDR N VALUE", .summary = "drive an analog output, in V or mA (7319)",
     .needs = kAnalogOutputs, .options = 0, .min_args = 2, .max_args = 2, .run = run_ao},
    {.name = "do", .synopsis = "ADDR N on|off", .summary = "switch a digital output (7386)", .needs = kDigital,
     .options = 0, .min_args = 2, .max_args = 2, .run = run_do},
    {.name = "trap", .synopsis = "ADDR SLOT IPV4", .summary = "SNMP trap address 1-4 (0.0.0.0 empties it)",
     .needs = kTraps, .options = 0, .min_args = 2, .max_args = 2, .run = run_trap},
    {.name = "raw", .synopsis = "ADDR read AREA FIRST [COUNT] | write AREA FIRST VALUE...",
     .summary = "registers by number (AREA: coils, discrete, input, holding)", .needs = 0, .options = 0,
     .min_args = 3, .max_args = 3 + kMany, .run = run_raw},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

const Command* find_command(std::string_view name) {
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

void check(uint32_t code, std::string_view what) {
    if (TARVIX_STATUS_BYTE(code) != 0) throw ModuleError{std::string(what), code};
}

void check_argument(uint32_t code, std::string_view what, std::string_view argument) {
    if (TARVIX_STATUS_BYTE(code) == TARVIX_STATUS_INVALID_ARGUMENT)
        throw UsageError{std::string(argument), std::string(what) + " refused: " + SYS_GetStatusText(code)};
    check(code, what);
}

int channel_argument(std::string_view text, int channels) {
    return static_cast<int>(
        parse_integer(text, 0, channels - 1, "a channel of this module (0 to " + std::to_string(channels - 1) + ")"));
}

}  // namespace tarvix::tool
