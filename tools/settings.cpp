// The setting commands of inputs, the watchdog, the CJC and the traps: each
// reads what the module holds, changes one thing, reads it back and prints both.
#include "settings.h"

#include <cctype>
#include <string>
#include <vector>

#include "channel_names.h"
#include "dotted_quad.h"
#include "tarvix/TarvixAPIr.h"

namespace tarvix::tool {
namespace {

constexpr uint32_t kAllCodes = 256;
// The largest 16-bit count, 65535, times 0.1 s.
constexpr double kLongestWatchdog = 6553.5;  // tenths of a second in one register
constexpr double kShortestWatchdog = 0.1;
// The signed 16-bit limits, -32768 and 32767, divided by 100.
constexpr double kCjcOffsetLow = -327.68;  // hundredths of a degree in one signed register
constexpr double kCjcOffsetHigh = 327.67;

// print_change composes the text line itself, so the dash for a null that Output::print would
// supply has to be made here too.
std::string shown(const Field& f) { return f.kind == Field::Kind::Null ? std::string("-") : f.text; }

// Lower case without spaces, so that "t type" finds "T type thermocouple, ...".
std::string folded(std::string_view text) {
    // The cast matters because names hold UTF-8 bytes, and std::tolower is undefined for negative
    // values other than EOF.
    std::string out;
    for (char c : text)
        if (c != ' ') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A range code the model offers, given as its code, its name or the start of
// exactly one name.
uint32_t range_argument(const Session& s, std::string_view text) {
    // Only codes with a name are collected, so the later lookups of the same codes can use the
    // name without a null test. The list also serves the error message.
    std::vector<uint32_t> offered;
    for (uint32_t code = 0; code < kAllCodes; ++code)
        if (MOD_GetRangeName(s.model.code, code) != nullptr) offered.push_back(code);
    std::string key = folded(text);
    std::vector<uint32_t> starts;
    for (uint32_t code : offered) {
        std::string name = folded(MOD_GetRangeName(s.model.code, code));
        // An exact code or name returns at once, even when other names that begin with the same
        // text were already collected. So a name that is also the start of a longer one can still
        // be chosen.
        if (key == std::to_string(code) || key == name) return code;
        // Every name starts with an empty string; without this test, empty text would pick the
        // range of a model that offers just one.
        if (!key.empty() && name.starts_with(key)) starts.push_back(code);
    }
    if (starts.size() == 1) return starts.front();
    std::string list;
    for (uint32_t code : offered) list += "\n  " + std::to_string(code) + "  " + MOD_GetRangeName(s.model.code, code);
    throw UsageError{std::string(text), std::string(starts.empty() ? "not a" : "more than one") + " range of the " +
                                            s.model.code + "; it offers:" + list};
}

// One range serves the whole module, so --channel is refused before anything is written, and
// channel 0 stands for all. The old code is read before the change; the new one is asked from the
// module again and not copied from the argument.
void input_range(Session& s, uint32_t code) {
    if (s.line.channel)
        throw UsageError{"--channel", "the " + std::string(s.model.code) + " has one input range for all its channels"};
    uint32_t old = range_in_force(s, 0);
    check(MOD_SetRange(s.handle, 0, code), "input range");
    print_change(s, "input range", "", str("", range_text(s, old)), str("", range_text(s, range_in_force(s, 0))), "");
}

// Sets one output when --channel is given, otherwise all of them: with four outputs, channels 0 to
// 3. Each channel is set, read back and printed before the next, so an exception midway leaves the
// earlier channels changed, with their rows already written.
void output_range(Session& s, uint32_t code) {
    int first = s.line.channel ? channel_argument(std::to_string(*s.line.channel), s.model.outputs) : 0;
    int last = s.line.channel ? first : s.model.outputs - 1;
    for (int c = first; c <= last; ++c) {
        uint32_t old = range_in_force(s, c);
        check(MOD_SetRange(s.handle, c, code), "output range");
        print_change(s, "output range", channel_name(s, TARVIX_FAMILY_ANALOG_OUTPUT, c), str("", range_text(s, old)),
                     str("", range_text(s, range_in_force(s, c))), "");
    }
}

// Takes the state and time-out that run_watchdog read. The module call sets both together, so `on`
// is handed back unchanged and only the time-out differs.
void watchdog_timeout(Session& s, const std::string& text, int32_t on, double seconds) {
    std::string limits = "the watchdog time-outs (0 for none, or " + format_number(kShortestWatchdog, 1) + " to " +
                         format_number(kLongestWatchdog, 1) + " s)";
    double wanted = parse_real(text);
    // Zero is let through separately because it means no time-out, though it lies below the
    // shortest one: 0 passes, 0.05 and 7000 are refused.
    if (wanted != 0.0 && (wanted < kShortestWatchdog || wanted > kLongestWatchdog)) throw outside(text, limits);
    check_argument(SYS_SetWatchDogConfig(s.handle, on, wanted), "watchdog time-out", text, limits);
    double stored = 0.0;
    check(SYS_GetWatchDogConfig(s.handle, nullptr, &stored), "watchdog time-out");
    print_change(s, "watchdog time-out", "", num("", seconds, 1), num("", stored, 1), "s");
}

}  // namespace

// Callers leave the keys of `from` and `to` empty, since they are named here. Each setting yields
// the same six keys in the same order, which keeps one CSV header right for all rows. A time-out
// change reads "watchdog time-out: 5.0 -> 10.0 s" in text.
void print_change(Session& s, std::string_view setting, std::string_view target, Field from, Field to,
                  std::string_view unit) {
    from.key = "from";
    to.key = "to";
    Row row;
    row.text = (s.out.several() ? s.address + "  " : "") + std::string(setting) +
               (target.empty() ? "" : " " + std::string(target)) + ": " + shown(from) + " -> " + shown(to) +
               (unit.empty() ? "" : " " + std::string(unit));
    // Comes after the text line, which still needs `from` and `to` before they are moved away.
    row.fields = {str("module", s.address), str("setting", setting), str("target", target),
                  std::move(from),          std::move(to),           str("unit", unit)};
    s.out.print(row);
}

void print_nothing_to_change(Session& s) {
    s.out.note((s.out.several() ? s.address + "  " : "") + "nothing to change");
}

// A string field and not a boolean, so JSON shows "on" and not true.
Field state(bool on) { return str("", on ? "on" : "off"); }

uint32_t range_in_force(const Session& s, int channel) {
    uint32_t code = 0;
    check(MOD_GetRange(s.handle, channel, &code), s.model.inputs > 0 ? "input range" : "output range");
    return code;
}

// The module may report a code without a catalog name; it is still shown, marked "(not offered)",
// because a null name must not reach std::string.
std::string range_text(const Session& s, uint32_t code) {
    const char* name = MOD_GetRangeName(s.model.code, code);
    return std::to_string(code) + (name != nullptr ? " (" + std::string(name) + ")" : " (not offered)");
}

std::string range_unit(const Session& s, uint32_t code) {
    const char* unit = MOD_GetRangeUnit(s.model.code, code);
    return unit != nullptr ? unit : "";
}

// The argument is resolved against the model's ranges first, so an unknown or ambiguous one throws
// before the module is touched.
void run_range(Session& s) {
    uint32_t code = range_argument(s, s.args[0]);
    if (s.model.features & TARVIX_MOD_INPUTS) input_range(s, code);
    else output_range(s, code);
}

// Both arguments are parsed before the first module call. The state is then read, set and read
// again, so the row shows what the module reports and not what was asked.
void run_channel(Session& s) {
    int c = channel_argument(s, s.args[0], TARVIX_FAMILY_INPUT, "the channels");
    bool on = parse_on_off(s.args[1]);
    int32_t before = 0;
    int32_t after = 0;
    check(MOD_GetChannelEnabled(s.handle, c, &before), "channel state");
    check(MOD_SetChannelEnabled(s.handle, c, on ? 1 : 0), "channel state");
    check(MOD_GetChannelEnabled(s.handle, c, &after), "channel state");
    print_change(s, "channel", channel_name(s, TARVIX_FAMILY_INPUT, c), state(before != 0), state(after != 0), "");
}

void run_watchdog(Session& s) {
    const std::string& what = s.args[0];
    bool timeout = what == "timeout";
    if (what != "on" && what != "off" && what != "reset" && !timeout)
        throw UsageError{what, "expected on, off, reset or timeout SECONDS"};
    // Both sides must agree: "timeout" alone lacks its seconds, and "on" with a second argument
    // has one too many; either throws.
    if (timeout != (s.args.size() == 2))
        throw UsageError{what, timeout ? "needs the time-out in seconds" : "takes no value"};
    int32_t on = 0;
    double seconds = 0.0;
    // Read before any change: the state is the "from" value of on, off and reset, and the time-out
    // branch needs both values.
    check(SYS_GetWatchDogConfig(s.handle, &on, &seconds), "watchdog");
    if (what == "reset") {
        check(SYS_ResetWatchDog(s.handle), "watchdog reset");
        // A reset leaves nothing to read back, so the outcome is worded from the state read
        // earlier.
        print_change(s, "watchdog", "", state(on != 0), str("", on != 0 ? "restarted" : "off (nothing to restart)"),
                     "");
    } else if (timeout) {
        watchdog_timeout(s, s.args[1], on, seconds);
    } else {
        bool wanted = what == "on";
        check(wanted ? SYS_EnableWatchDog(s.handle) : SYS_DisableWatchDog(s.handle), "watchdog");
        int32_t now = 0;
        check(SYS_GetWatchDogConfig(s.handle, &now, nullptr), "watchdog");
        print_change(s, "watchdog", "", state(on != 0), state(now != 0), "");
    }
}

void run_cjc(Session& s) {
    const std::string& what = s.args[0];
    if (what == "calibrate" && s.args.size() == 1) {
        check(MOD_CalibrateCjc(s.handle), "CJC calibration");
        // No earlier value exists, so the text reads "- -> started". Only the start is reported;
        // the result is not waited for here.
        print_change(s, "CJC calibration", "", null(""), str("", "started"), "");
    } else if (what == "offset" && s.args.size() == 2) {
        std::string limits =
            "the CJC offsets (" + format_number(kCjcOffsetLow, 2) + " to " + format_number(kCjcOffsetHigh, 2) + " °C)";
        double celsius = parse_real(s.args[1]);
        // Checked before the module is read or written, so 400 is refused without any traffic from
        // this function.
        if (celsius < kCjcOffsetLow || celsius > kCjcOffsetHigh) throw outside(s.args[1], limits);
        double before = 0.0;
        double after = 0.0;
        check(MOD_GetCjcOffset(s.handle, &before), "CJC offset");
        check_argument(MOD_SetCjcOffset(s.handle, celsius), "CJC offset", s.args[1], limits);
        check(MOD_GetCjcOffset(s.handle, &after), "CJC offset");
        print_change(s, "CJC offset", "", num("", before, 2), num("", after, 2), "°C");
    } else {
        // Also reached by "offset" without a value and by "calibrate" with one.
        throw UsageError{what, "expected 'offset DEGREES' or 'calibrate'"};
    }
}

// The limits are in the unit of the range in force, so that range is read first; it gives the
// unit, the number of decimals and the wording of a refusal. Both limits are written in one call
// but printed as two rows.
void run_alarm(Session& s) {
    int c = channel_argument(s, s.args[0], TARVIX_FAMILY_INPUT, "the channels");
    double first = parse_real(s.args[1]);
    double second = parse_real(s.args[2]);
    uint32_t code = range_in_force(s, 0);
    std::string unit = range_unit(s, code);
    double old[2] = {};
    double now[2] = {};
    check(MOD_GetAlarmLimits(s.handle, c, &old[0], &old[1]), "alarm limits");
    const char* name = MOD_GetRangeName(s.model.code, code);
    check_argument(MOD_SetAlarmLimits(s.handle, c, first, second), "alarm limits", s.args[1] + " " + s.args[2],
                   "the range in force (" + std::string(name != nullptr ? name : range_text(s, code)) + ")");
    // Read back: the module keeps whole counts (whole degrees for an RTD).
    check(MOD_GetAlarmLimits(s.handle, c, &now[0], &now[1]), "alarm limits");
    std::string target = channel_name(s, TARVIX_FAMILY_INPUT, c);
    // With "V" a limit of 1.5 prints as "1.500"; a range without a known unit gives "" and so
    // whole numbers.
    int decimals = decimals_of(unit);
    print_change(s, "first alarm limit", target, num("", old[0], decimals), num("", now[0], decimals), unit);
    print_change(s, "second alarm limit", target, num("", old[1], decimals), num("", now[1], decimals), unit);
}

// Slot and address are both checked before the module is asked anything. The slot number goes to
// the library as typed, counted from 1.
void run_trap(Session& s) {
    long slot = parse_integer(s.args[0], 1, kTrapSlots, "the trap slots");
    const std::string& address = s.args[1];
    if (!tarvix::address::parse_dotted_quad(address))
        throw UsageError{address,
                         "not a trap address: four decimal numbers 0-255 without leading zeros "
                         "(a.b.c.d; 0.0.0.0 empties the slot)"};
    auto slot_text = [&] {
        // Room for the longest dotted quad, 15 characters, and its terminator; zero-filled, so it
        // begins as an empty string.
        char text[16] = {};
        check(MOD_GetTrapAddress(s.handle, static_cast<int32_t>(slot), text, sizeof text), "SNMP trap address");
        return std::string(text);
    };
    std::string before = slot_text();
    check_argument(MOD_SetTrapAddress(s.handle, static_cast<int32_t>(slot), address.c_str()), "trap address", address,
                   "the trap addresses (four decimal numbers 0-255 without leading zeros, "
                   "not 255.255.255.255)");
    std::string after = slot_text();
    // An empty slot becomes a null field: "-" in text, null in JSON and an empty cell in CSV.
    auto shown_slot = [](const std::string& t) { return t.empty() ? null("") : str("", t); };
    print_change(s, "trap address", "slot " + std::to_string(slot), shown_slot(before), shown_slot(after), "");
}

}  // namespace tarvix::tool
