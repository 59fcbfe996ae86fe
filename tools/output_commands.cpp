// The output commands: analog outputs (checked against the range in force,
// read back, followed while they slew), digital outputs, slew rates.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "channel_names.h"
#include "settings.h"
#include "tarvix/Tarvix7319r.h"  // the slew code limit only: the tool calls the catalog

namespace tarvix::tool {
namespace {

constexpr double kArrived = 0.0015;  // within half a count (1 mV or 1 µA) and a half
constexpr auto kFollowStep = std::chrono::milliseconds(100);
constexpr auto kStuckAfter = std::chrono::seconds(5);
constexpr const char* kClearToEnd = "\033[K";  // erases what a longer progress line left

double output_now(const Session& s, int channel) {
    double value = 0.0;
    check(MOD_GetOutput(s.handle, channel, &value), "output");
    return value;
}

// Reads the output until it is within kArrived of `target` or has not moved
// for kStuckAfter. On a terminal one line, rewritten in place, shows the output
// and its target, and is cleared before the rows; a pipe or file gets the rows
// only. Returns the last value.
double follow(const Session& s, int channel, double target, const std::string& unit) {
    bool terminal = isatty(STDOUT_FILENO) != 0;
    std::string name = channel_name(s, TARVIX_FAMILY_ANALOG_OUTPUT, channel);
    double value = output_now(s, channel);
    double last = value;
    auto moved = std::chrono::steady_clock::now();
    bool shown = false;
    while (std::fabs(value - target) > kArrived && std::chrono::steady_clock::now() - moved < kStuckAfter) {
        shown = terminal;
        if (terminal)
            write_out("\r" + name + ": " + format_number(value, 3) + " " + unit + " -> " + format_number(target, 3) +
                      " " + unit + kClearToEnd);
        std::this_thread::sleep_for(kFollowStep);
        value = output_now(s, channel);
        if (std::fabs(value - last) > kArrived / 2) moved = std::chrono::steady_clock::now();
        last = value;
    }
    if (shown) write_out(std::string("\r") + kClearToEnd);
    return value;
}

}  // namespace

void run_ao(Session& s) {
    int c = channel_argument(s, s.args[0], TARVIX_FAMILY_ANALOG_OUTPUT, "the outputs");
    double value = parse_real(s.args[1]);
    uint32_t code = range_in_force(s, c);
    std::string unit = range_unit(s, code);
    const char* name = MOD_GetRangeName(s.model.code, code);
    std::string limits = "the range in force of " + channel_name(s, TARVIX_FAMILY_ANALOG_OUTPUT, c) + " (" +
                         (name != nullptr ? name : range_text(s, code)) + ")";
    double before = output_now(s, c);
    uint32_t status = MOD_SetOutput(s.handle, c, value);
    if (TARVIX_STATUS_BYTE(status) == TARVIX_STATUS_INVALID_ARGUMENT) throw outside(s.args[1], limits);
    check(status, "output");
    double after = s.line.wait ? follow(s, c, value, unit) : output_now(s, c);
    std::string target = channel_name(s, TARVIX_FAMILY_ANALOG_OUTPUT, c);
    print_change(s, "output", target, num("", before, 3), num("", after, 3), unit);
    // Still slewing: say where it is going.
    if (std::fabs(after - value) > kArrived) print_change(s, "set point", target, null(""), num("", value, 3), unit);
}

void run_do(Session& s) {
    int n = channel_argument(s, s.args[0], TARVIX_FAMILY_DIGITAL_OUTPUT, "the digital outputs");
    bool on = parse_on_off(s.args[1]);
    double before = output_now(s, n);
    check(MOD_SetOutput(s.handle, n, on ? 1.0 : 0.0), "output");
    double after = output_now(s, n);
    print_change(s, "output", channel_name(s, TARVIX_FAMILY_DIGITAL_OUTPUT, n), state(before != 0.0),
                 state(after != 0.0), "");
}

void run_slew(Session& s) {
    int c = channel_argument(s, s.args[0], TARVIX_FAMILY_ANALOG_OUTPUT, "the outputs");
    auto code = static_cast<uint32_t>(parse_integer(s.args[1], 0, AO_HIGHEST_SLEW_CODE, "the slew rate codes"));
    uint32_t before = 0;
    uint32_t after = 0;
    check(MOD_GetSlewRate(s.handle, c, &before), "slew rate");
    check(MOD_SetSlewRate(s.handle, c, code), "slew rate");
    check(MOD_GetSlewRate(s.handle, c, &after), "slew rate");
    print_change(s, "slew rate", channel_name(s, TARVIX_FAMILY_ANALOG_OUTPUT, c), integer("", before),
                 integer("", after), "");
}

}  // namespace tarvix::tool
