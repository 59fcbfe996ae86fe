// The setting commands: each changes one thing and prints what it changed, as
// a row of setting, target, from, to and unit.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "commands.h"
#include "tarvix/Tarvix7319r.h"
#include "tarvix/Tarvix7373r.h"
#include "tarvix/Tarvix7386r.h"
#include "tarvix/TarvixAPIr.h"

namespace tarvix::tool {
namespace {

constexpr uint32_t kAllCodes = 256;

void print_change(Session& s, std::string_view setting, std::string_view target, Field from, Field to,
                  std::string_view unit) {
    from.key = "from";
    to.key = "to";
    auto shown = [](const Field& f) { return f.kind == Field::Kind::Null ? std::string("-") : f.text; };
    Row row;
    row.text = std::string(setting) + (target.empty() ? "" : " " + std::string(target)) + ": " + shown(from) +
               " -> " + shown(to) + (unit.empty() ? "" : " " + std::string(unit));
    row.fields = {str("setting", setting), str("target", target), std::move(from), std::move(to), str("unit", unit)};
    s.out.print(row);
}

Field state(bool on) { return str("", on ? "on" : "off"); }

// Lower case without spaces, so that "t type" finds "T type thermocouple, ...".
std::string folded(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A range code the model offers, given as its code, its name or the start of
// exactly one name.
uint8_t range_argument(const Model& m, std::string_view text) {
    std::vector<uint32_t> offered;
    for (uint32_t code = 0; code < kAllCodes; ++code)
        if (m.range_name(code) != nullptr) offered.push_back(code);
    std::string key = folded(text);
    std::vector<uint32_t> starts;
    for (uint32_t code : offered) {
        std::string name = folded(m.range_name(code));
        if (key == std::to_string(code) || key == name) return static_cast<uint8_t>(code);
        if (!key.empty() && name.starts_with(key)) starts.push_back(code);
    }
    if (starts.size() == 1) return static_cast<uint8_t>(starts.front());
    std::string list;
    for (uint32_t code : offered) list += "\n  " + std::to_string(code) + "  " + m.range_name(code);
    throw UsageError{std::string(text), std::string(starts.empty() ? "not a" : "more than one") + " range of the " +
                                            m.code + "; it offers:" + list};
}

std::string range_text(const Model& m, uint8_t code) {
    const char* name = m.range_name(code);
    return std::to_string(code) + (name != nullptr ? " (" + std::string(name) + ")" : "");
}

void input_range(Session& s, uint8_t code) {
    if (s.line.channel)
        throw UsageError{"--channel", "the " + s.model_code + " has one input range for all its channels"};
    uint8_t old = 0;
    check(s.model->get_range(s.handle, &old), "input range");
    check(s.model->set_range(s.handle, code), "input range");
    print_change(s, "input range", "", str("", range_text(*s.model, old)), str("", range_text(*s.model, code)), "");
}

void output_range(Session& s, uint8_t code) {
    TarvixOutputConfig config{};
    check(AO_GetConfig(s.handle, &config), "output configuration");
    TarvixOutputConfig old = config;
    int first = s.line.channel ? channel_argument(std::to_string(*s.line.channel), s.model->channels) : 0;
    int last = s.line.channel ? first : s.model->channels - 1;
    for (int c = first; c <= last; ++c) config.range[c] = code;
    config.request = 1;  // the ranges only
    check(AO_SetConfig(s.handle, &config), "output ranges");
    for (int c = first; c <= last; ++c)
        print_change(s, "output range", "ch" + std::to_string(c), str("", range_text(*s.model, old.range[c])),
                     str("", range_text(*s.model, code)), "");
}

std::string unit_of_range(const Model& m, uint8_t code) {
    const char* unit = m.range_unit(code);
    return unit != nullptr ? unit : "";
}

}  // namespace

void run_range(Session& s) {
    uint8_t code = range_argument(*s.model, s.line.args[1]);
    if (s.model->features & kInputs) input_range(s, code);
    else output_range(s, code);
}

void run_channel(Session& s) {
    int c = channel_argument(s.line.args[1], s.model->channels);
    bool on = parse_on_off(s.line.args[2]);
    uint8_t enabled = 0;
    check(s.model->get_enabled(s.handle, &enabled), "channel states");
    check(s.model->set_enabled(s.handle, static_cast<uint32_t>(c), on), "channel state");
    print_change(s, "channel", "ch" + std::to_string(c), state((enabled >> c) & 1), state(on), "");
}

void run_watchdog(Session& s) {
    const std::string& what = s.line.args[1];
    bool timeout = what == "timeout";
    if (timeout != (s.line.args.size() == 3))
        throw UsageError{what, timeout ? "needs the time-out in seconds" : "takes no value"};
    int32_t on = 0;
    double seconds = 0.0;
    check(SYS_GetWatchDogConfig(s.handle, &on, &seconds), "watchdog");
    if (what == "reset") {
        check(SYS_ResetWatchDog(s.handle), "watchdog reset");
        print_change(s, "watchdog reset", "", null(""), null(""), "");
    } else if (timeout) {
        const std::string& text = s.line.args[2];
        double wanted = parse_real(text, "a time-out in seconds");
        check_argument(SYS_SetWatchDogConfig(s.handle, on, wanted), "watchdog time-out", text);
        double stored = 0.0;
        check(SYS_GetWatchDogConfig(s.handle, nullptr, &stored), "watchdog time-out");
        print_change(s, "watchdog time-out", "", num("", seconds, 1), num("", stored, 1), "s");
    } else {
        bool wanted = parse_on_off(what);
        check(wanted ? SYS_EnableWatchDog(s.handle) : SYS_DisableWatchDog(s.handle), "watchdog");
        print_change(s, "watchdog", "", state(on != 0), state(wanted), "");
    }
}

void run_cjc(Session& s) {
    const std::string& what = s.line.args[1];
    if (what == "calibrate" && s.line.args.size() == 2) {
        check(TC_CalibrateCJC(s.handle), "CJC calibration");
        print_change(s, "CJC calibration", "", null(""), str("", "started"), "");
    } else if (what == "offset" && s.line.args.size() == 3) {
        double celsius = parse_real(s.line.args[2], "an offset in degrees Celsius");
        check_argument(TC_SetCJCOffset(s.handle, celsius), "CJC offset", s.line.args[2]);
        print_change(s, "CJC offset", "", null(""), num("", celsius, 2), "°C");
    } else {
        throw UsageError{what, "expected 'offset DEGREES' or 'calibrate'"};
    }
}

void run_alarm(Session& s) {
    int c = channel_argument(s.line.args[1], s.model->channels);
    double first = parse_real(s.line.args[2], "a limit");
    double second = parse_real(s.line.args[3], "a limit");
    uint8_t code = 0;
    check(s.model->get_range(s.handle, &code), "input range");
    std::string unit = unit_of_range(*s.model, code);
    double old[2] = {};
    double now[2] = {};
    check(s.model->get_limits(s.handle, static_cast<uint32_t>(c), &old[0], &old[1]), "alarm limits");
    uint32_t result = s.model->set_limits(s.handle, static_cast<uint32_t>(c), first, second, 3);
    check_argument(result, "alarm limits", s.line.args[2] + " " + s.line.args[3]);
    // Read back: the module keeps whole counts (whole degrees for an RTD).
    check(s.model->get_limits(s.handle, static_cast<uint32_t>(c), &now[0], &now[1]), "alarm limits");
    std::string target = "ch" + std::to_string(c);
    int decimals = decimals_of(unit);
    print_change(s, "first alarm limit", target, num("", old[0], decimals), num("", now[0], decimals), unit);
    print_change(s, "second alarm limit", target, num("", old[1], decimals), num("", now[1], decimals), unit);
}

void run_ao(Session& s) {
    int c = channel_argument(s.line.args[1], s.model->channels);
    double value = parse_real(s.line.args[2], "an output value");
    TarvixOutputConfig config{};
    double old = 0.0;
    check(AO_GetConfig(s.handle, &config), "output configuration");
    check(AO_GetAO(s.handle, static_cast<uint32_t>(c), &old), "output");
    check_argument(AO_SetAO(s.handle, static_cast<uint32_t>(c), value), "output", s.line.args[2]);
    std::string unit = unit_of_range(*s.model, config.range[c]);
    print_change(s, "output", "ch" + std::to_string(c), num("", old, 3), num("", value, 3), unit);
}

void run_do(Session& s) {
    int n = channel_argument(s.line.args[1], s.model->channels);
    bool on = parse_on_off(s.line.args[2]);
    uint8_t outputs = 0;
    check(DIO_GetDIO(s.handle, nullptr, &outputs), "outputs");
    check(DIO_SetDO(s.handle, static_cast<uint32_t>(n), on), "output");
    print_change(s, "output", "DO" + std::to_string(n), state((outputs >> n) & 1), state(on), "");
}

void run_trap(Session& s) {
    long slot = parse_integer(s.line.args[1], 1, 4, "a trap slot (1 to 4)");
    const std::string& address = s.line.args[2];
    char before[TARVIX_TRAP_LIST_SIZE] = {};
    check(s.model->get_traps(s.handle, 0, before), "SNMP trap addresses");
    check_argument(s.model->set_trap(s.handle, static_cast<uint32_t>(slot), address.c_str()), "trap address", address);
    // The list ends at the first empty slot, so an earlier value is known only up to there.
    const char* old = before;
    for (long k = 1; k < slot && *old != '\0'; ++k) old += std::char_traits<char>::length(old) + 1;
    print_change(s, "trap address", "slot " + std::to_string(slot), *old != '\0' ? str("", old) : null(""),
                 str("", address), "");
}

}  // namespace tarvix::tool
