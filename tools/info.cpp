// tarvix info: what the module is and how it is set.
#include <string>

#include "commands.h"
#include "tarvix/Tarvix7319r.h"
#include "tarvix/Tarvix7373r.h"
#include "tarvix/Tarvix7386r.h"
#include "tarvix/TarvixAPIr.h"

namespace tarvix::tool {
namespace {

std::string name_or_code(RangeText name, uint32_t code) {
    const char* text = name != nullptr ? name(code) : nullptr;
    return text != nullptr ? text : "code " + std::to_string(code) + " (not offered)";
}

void add_inputs(Session& s, Row& row) {
    uint8_t code = 0;
    uint8_t enabled = 0;
    check(s.model->get_range(s.handle, &code), "input range");
    check(s.model->get_enabled(s.handle, &enabled), "channel states");
    const char* unit = s.model->range_unit(code);
    row.fields.push_back(integer("range", code));
    row.fields.push_back(str("range_name", name_or_code(s.model->range_name, code)));
    row.fields.push_back(str("unit", unit != nullptr ? unit : ""));
    for (int c = 0; c < s.model->channels; ++c)
        row.fields.push_back(str("ch" + std::to_string(c), (enabled >> c) & 1 ? "on" : "off"));
}

void add_reset_status(Session& s, Row& row) {
    uint16_t reset_status = 0;
    check(SYS_GetResetStatus(s.handle, &reset_status), "reset status");
    row.fields.push_back(integer("reset_status", reset_status));
}

void add_cjc(Session& s, Row& row) {
    double celsius = 0.0;
    check(TC_GetCJCValue(s.handle, &celsius), "CJC temperature");
    row.fields.push_back(num("cjc", celsius, 1));
}

void add_outputs(Session& s, Row& row) {
    TarvixOutputConfig config{};
    check(AO_GetConfig(s.handle, &config), "output configuration");
    for (int c = 0; c < s.model->channels; ++c) {
        std::string ch = "ch" + std::to_string(c);
        row.fields.push_back(integer(ch + "_range", config.range[c]));
        row.fields.push_back(str(ch + "_range_name", name_or_code(s.model->range_name, config.range[c])));
        row.fields.push_back(integer(ch + "_slew", config.slew_rate[c]));
    }
}

void add_digital(Session& s, Row& row) {
    uint16_t di_mode = 0;
    uint16_t do_mode = 0;
    check(DIO_GetDIMode(s.handle, &di_mode), "DI mode");
    check(DIO_GetDOMode(s.handle, &do_mode), "DO mode");
    row.fields.push_back(integer("inputs", s.model->inputs));
    row.fields.push_back(integer("outputs", s.model->channels));
    row.fields.push_back(integer("di_mode", di_mode));
    row.fields.push_back(integer("do_mode", do_mode));
}

void add_traps(Session& s, Row& row) {
    char list[TARVIX_TRAP_LIST_SIZE] = {};
    check(s.model->get_traps(s.handle, 0, list), "SNMP trap addresses");
    std::string traps;
    for (const char* p = list; *p != '\0'; p += std::char_traits<char>::length(p) + 1)
        traps += (traps.empty() ? "" : " ") + std::string(p);
    row.fields.push_back(str("traps", traps));
}

struct InfoPart {
    Feature feature;
    void (*add)(Session& s, Row& row);
};

constexpr InfoPart kParts[] = {
    {.feature = kResetStatus, .add = add_reset_status},
    {.feature = kInputs, .add = add_inputs},
    {.feature = kCjc, .add = add_cjc},
    {.feature = kAnalogOutputs, .add = add_outputs},
    {.feature = kDigital, .add = add_digital},
    {.feature = kTraps, .add = add_traps},
};

}  // namespace

void run_info(Session& s) {
    char firmware[16] = {};
    int32_t watchdog_on = 0;
    double watchdog_timeout = 0.0;
    check(SYS_GetModuleFirmware(s.handle, firmware, sizeof firmware), "firmware");
    check(SYS_GetWatchDogConfig(s.handle, &watchdog_on, &watchdog_timeout), "watchdog");
    Row row;
    row.fields = {str("module", s.address),
                  str("model", s.model_code),
                  str("description", s.model != nullptr ? s.model->title : "unknown model"),
                  str("firmware", firmware),
                  flag("watchdog", watchdog_on != 0),
                  num("watchdog_timeout", watchdog_timeout, 1)};
    if (s.model != nullptr)
        for (const InfoPart& part : kParts)
            if (s.model->features & part.feature) part.add(s, row);
    s.out.print(row);
}

}  // namespace tarvix::tool
