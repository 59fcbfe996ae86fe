/*
 * Holds the table that describes the commands, looks commands up in it, opens modules for them and
 * words their failures. A misspelt name is matched by edit distance against the first word of each
 * entry. open_module connects, detects the model and hands the caller a handle, or throws with a
 * message that names the kind of failure. The time-outs are worked out again here only to be
 * quoted in those messages; the connection itself gets just the value of --timeout. Status codes
 * are judged by their status byte, while the errors carry the whole code.
 */
#include "commands.h"

#include <algorithm>
#include <cstdlib>

#include "tarvix/TarvixAPIr.h"

namespace tarvix::tool {
namespace {

constexpr int kMany = 123;  // raw write: one transfer's worth of registers
constexpr uint32_t kInputs = TARVIX_MOD_INPUTS;
constexpr uint32_t kOutputs = TARVIX_MOD_ANALOG_OUTPUTS;
constexpr uint32_t kDigital = TARVIX_MOD_DIGITAL_INPUTS | TARVIX_MOD_DIGITAL_OUTPUTS;

// clang-format off
constexpr Command kCommands[] = {
    {.name = "info", .synopsis = "ADDR...",
     .summary = "model, firmware, watchdog, reset status, ranges, channel states, trap slots", .needs = 0,
     .options = 0, .min_args = 0, .max_args = 0, .several = true, .run = run_info},
    {.name = "read", .synopsis = "ADDR... [--channel N] [--interval SECONDS [--count N]]",
     .summary = "every channel in its unit with the range name, once or at an interval",
     .needs = kInputs | kOutputs | kDigital, .options = kOptChannel | kOptInterval | kOptCount, .min_args = 0,
     .max_args = 0, .several = true, .run = nullptr},
    {.name = "range", .synopsis = "ADDR CODE|NAME [--channel N]",
     .summary = "input range, or output range of one or every output", .needs = kInputs | kOutputs,
     .options = kOptChannel, .min_args = 1, .max_args = 1, .several = false, .run = run_range},
    {.name = "channel", .synopsis = "ADDR N on|off", .summary = "switch an input channel on or off",
     .needs = kInputs, .options = 0, .min_args = 2, .max_args = 2, .several = false,
     .run = run_channel},
    {.name = "watchdog", .synopsis = "ADDR on|off|reset|timeout SECONDS",
     .summary = "switch, reset or time the watchdog (0.1 to 6553.5 s, 0 for none)", .needs = 0, .options = 0,
     .min_args = 1, .max_args = 2, .several = false, .run = run_watchdog},
    {.name = "cjc", .synopsis = "ADDR offset DEGREES|calibrate",
     .summary = "cold-junction offset in degrees Celsius, or start a calibration", .needs = TARVIX_MOD_CJC,
     .options = 0, .min_args = 1, .max_args = 2, .several = false, .run = run_cjc},
    {.name = "alarm", .synopsis = "ADDR N FIRST SECOND",
     .summary = "the two alarm limits of a channel, in the unit of the range",
     .needs = TARVIX_MOD_ALARM_LIMITS, .options = 0, .min_args = 3, .max_args = 3, .several = false, .run = run_alarm},
    {.name = "ao", .synopsis = "ADDR N VALUE [--wait]",
     .summary = "drive an analog output in V or mA, checked against its range; the output read back",
     .needs = kOutputs, .options = kOptWait, .min_args = 2, .max_args = 2, .several = false,
     .run = run_ao},
    {.name = "slew", .synopsis = "ADDR N CODE", .summary = "slew rate code 0-11 of an analog output",
     .needs = kOutputs, .options = 0, .min_args = 2, .max_args = 2, .several = false,
     .run = run_slew},
    {.name = "do", .synopsis = "ADDR N on|off", .summary = "switch a digital output",
     .needs = TARVIX_MOD_DIGITAL_OUTPUTS, .options = 0, .min_args = 2, .max_args = 2, .several = false, .run = run_do},
    {.name = "trap", .synopsis = "ADDR SLOT IPV4", .summary = "SNMP trap address of slot 1-4 (0.0.0.0 empties it)",
     .needs = TARVIX_MOD_TRAPS, .options = 0, .min_args = 2, .max_args = 2, .several = false,
     .run = run_trap},
    {.name = "config save", .synopsis = "ADDR...",
     .summary = "the module's whole configuration as one JSON document (one line per module for several)",
     .needs = 0, .options = 0, .min_args = 0, .max_args = 0, .several = true,
     .run = run_config_save},
    {.name = "config load", .synopsis = "ADDR FILE | FILE [--only ADDR] [--dry-run]",
     .summary = "apply a saved (or partial) configuration document, or each line of a save of several to its "
                "module; prints what changed", .needs = 0,
     .options = kOptDryRun | kOptOnly, .min_args = 1, .max_args = 1, .several = false,
     .run = run_config_load, .run_file = run_config_load_file},
    {.name = "config set", .synopsis = "ADDR KEY VALUE [--dry-run]",
     .summary = "one setting of the configuration document: outputs[1].power_on 2.5, do_mode 1, safety 0x0F, ...",
     .needs = 0, .options = kOptDryRun, .min_args = 2, .max_args = 2, .several = false,
     .run = run_config_set},
    {.name = "raw", .synopsis = "ADDR read AREA FIRST [COUNT] | write AREA FIRST VALUE...",
     .summary = "registers by number (AREA: coils, discrete, input, holding)", .needs = 0, .options = 0,
     .min_args = 3, .max_args = 3 + kMany, .several = false, .run = run_raw},
};
// clang-format on

// Edits (insert, delete, replace, swap two neighbours) from a to b.
size_t distance(std::string_view a, std::string_view b) {
    // d[i][j] is the cost of turning the first i characters of a into the first j of b. Row 0 and
    // column 0 stand for empty prefixes, hence the extra row and column.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            // The three candidates are deleting from a, inserting from b, and replacing, which
            // costs nothing where the characters agree.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // A swap counts as one edit, so "raed" is 1 from "read" and not 2. The swapped pair
            // cannot be edited again: "ca" to "abc" costs 3.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// A time-out as the kit uses it: --timeout, else the environment's, else the default.
long timeout_ms(const CommandLine& line, const char* variable, long fallback) {
    if (line.timeout_ms) return *line.timeout_ms;
    if (const char* text = std::getenv(variable)) {
        char* end = nullptr;
        long value = std::strtol(text, &end, 10);
        // The whole text must be a positive number. "500ms" stops at the "m" and is ignored, as
        // are "0" and an empty variable, and the fallback is used.
        if (end != text && *end == '\0' && value > 0) return value;
    }
    return fallback;
}

constexpr long kResponseTimeout = 1000;  // the kit's defaults, README "Time-outs"
constexpr long kConnectTimeout = 2000;

}  // namespace

// The table has static storage, so this span and the pointers from the two lookups below stay
// valid for the whole run.
std::span<const Command> commands() { return kCommands; }

// The match is exact and covers the whole name, so the two words of "config save" must come joined
// by one space.
const Command* find_command(std::string_view name) {
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

const Command* nearest_command(std::string_view name) {
    const Command* best = nullptr;
    size_t best_distance = 3;  // farther than two edits is no suggestion
    for (const Command& c : kCommands) {
        std::string_view candidate = c.name;
        // Only the first word is compared, so "confg" finds the first of the config entries. A
        // name without a space is kept whole, because find then gives npos.
        candidate = candidate.substr(0, candidate.find(' '));
        size_t d = distance(name, candidate);
        // The second test refuses a match in which nothing of the candidate is left: "xy" is 2
        // edits from "ao", as many as it has letters. The first test is strict, so of equally near
        // commands the earlier in the table wins: "ro" gives "ao", not "do".
        if (d < best_distance && d < std::max<size_t>(candidate.size(), 2)) {
            best = &c;
            best_distance = d;
        }
    }
    return best;
}

void check(uint32_t code, std::string_view what) {
    if (TARVIX_STATUS_BYTE(code) != 0) throw ModuleError{std::string(what), code, ""};
}

void check_argument(uint32_t code, std::string_view what, std::string_view argument, std::string_view limits) {
    // This test has to come before check(), which would report the same refusal as a ModuleError
    // instead of a usage error.
    if (TARVIX_STATUS_BYTE(code) == TARVIX_STATUS_INVALID_ARGUMENT) throw outside(argument, limits);
    check(code, what);
}

int channel_argument(std::string_view text, int channels, std::string_view what) {
    // Channels count from 0, so a module with 8 of them takes 0 to 7. This overload reads numbers
    // only; the one that takes a Session also knows names.
    return static_cast<int>(parse_integer(text, 0, channels - 1, std::string(what) + " of this module"));
}

std::string failure_text(uint32_t code, const std::string& address, const CommandLine& line) {
    // Connection failures have their own wording in connect_failure_text; a code without a case
    // here gets the library's status text.
    switch (TARVIX_STATUS_BYTE(code)) {
        case ORVAM_TIMEOUT:
            return "no answer from " + address + " within " +
                   std::to_string(timeout_ms(line, "TARVIX_TIMEOUT_MS", kResponseTimeout)) +
                   " ms; a slow module needs --timeout";
        case ORVAM_CONNECTION_LOST:
            return "the connection to " + address + " was lost; the kit reconnects at a later transfer";
        default: return SYS_GetStatusText(code);
    }
}

namespace {

// Why the connection failed, from the status byte the kit gave: refused, timed out, unreachable.
std::string connect_failure_text(uint32_t code, const std::string& address, const CommandLine& line) {
    // A bare address is shown with :502, the standard Modbus TCP port, so that the message names
    // the port that was tried. An address that has a port is shown as it is.
    const std::string shown = address.find(':') == std::string::npos ? address + ":502" : address;
    switch (TARVIX_STATUS_BYTE(code)) {
        case ORVAM_CONNECT_REFUSED: return "nothing listens on " + shown + " (connection refused)";
        case ORVAM_CONNECT_TIMED_OUT:
            return "no answer from " + address + " within " +
                   std::to_string(timeout_ms(line, "TARVIX_CONNECT_TIMEOUT_MS", kConnectTimeout)) +
                   " ms (connecting); a slow module needs --timeout";
        case ORVAM_CONNECT_UNREACHABLE: return shown + " is unreachable (no route to the network or host)";
        default: return "the connection to " + shown + " failed";
    }
}

}  // namespace

uint32_t open_module(const std::string& address, const CommandLine& line, TarvixModelInfo& model) {
    uint32_t handle = 0;
    // --timeout is this handle's, to connect and for each answer; 0 leaves the kit's default.
    const auto ms = static_cast<int32_t>(line.timeout_ms.value_or(0));
    // The same value goes in twice, for connecting and for the answers, so --timeout cannot set
    // them apart.
    uint32_t installed = SYS_InstallWithTimeouts(&handle, address.c_str(), ms, ms);
    switch (TARVIX_STATUS_BYTE(installed)) {
        case 0: break;
        // A malformed address is the user's mistake and becomes a UsageError; the failures below
        // concern the module and become ModuleErrors.
        case ORVAM_INVALID_ADDRESS: throw UsageError{address, "not a module address (a.b.c.d or a.b.c.d:port)"};
        case ORVAM_CONNECT_REFUSED:
        case ORVAM_CONNECT_TIMED_OUT:
        case ORVAM_CONNECT_UNREACHABLE:
        case ORVAM_CONNECT_FAILED:
            throw ModuleError{"connect", installed, connect_failure_text(installed, address, line)};
        default: throw ModuleError{"connect", installed, failure_text(installed, address, line)};
    }
    // The caller's struct is cleared first so that nothing from an earlier module stays in it, and
    // its size is filled in before the library sees it.
    model = TarvixModelInfo{};
    model.size = sizeof model;
    uint32_t detected = MOD_Detect(handle, &model);
    // An unknown model is no failure here: the handle is returned, and commands that need no
    // particular model can still run.
    if (TARVIX_STATUS_BYTE(detected) != 0 && TARVIX_STATUS_BYTE(detected) != TARVIX_STATUS_UNKNOWN_MODEL) {
        // The handle has not reached the caller yet, so it must be released before the throw or
        // nobody could release it.
        SYS_Release(handle);
        throw ModuleError{"model code", detected, failure_text(detected, address, line)};
    }
    // From here on the caller owns the handle and has to release it.
    return handle;
}

}  // namespace tarvix::tool
