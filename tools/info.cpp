// tarvix info: what the module is and how it is set, in units.
#include <string>

#include "channel_names.h"
#include "config_doc.h"
#include "settings.h"
#include "tarvix/TarvixAPIr.h"

namespace tarvix::tool {
namespace {

// The capacity handed to MOD_ReadChannels in add_inputs, in elements rather than bytes; the array
// there has to be of the same length.
constexpr int kMostChannels = 64;

// The document parameter goes unused here and in the other parts that ask the module directly; it
// is there so that the function fits InfoPart::add.
void add_reset_status(Session& s, Row& row, const Json&) {
    uint16_t reset_status = 0;
    check(SYS_GetResetStatus(s.handle, &reset_status), "reset status");
    row.fields.push_back(integer("reset_status", reset_status));
}

// One range is shown for the whole module, the one in force on channel 0. A code without a name is
// still shown, as "code N (not offered)", so that a setting the catalog does not list stays
// visible.
void add_inputs(Session& s, Row& row, const Json&) {
    uint32_t code = range_in_force(s, 0);
    const char* name = MOD_GetRangeName(s.model.code, code);
    row.fields.push_back(integer("range", code));
    row.fields.push_back(str("range_name", name != nullptr ? name : "code " + std::to_string(code) + " (not offered)"));
    row.fields.push_back(str("unit", range_unit(s, code)));
    TarvixReading readings[kMostChannels] = {};
    // The size is filled in on the first element only, and it has to be there before the call.
    readings[0].size = sizeof(TarvixReading);
    int32_t count = 0;
    check(MOD_ReadChannels(s.handle, readings, kMostChannels, &count), "channel states");
    for (int32_t c = 0; c < count; ++c)
        row.fields.push_back(str(readings[c].channel, readings[c].enabled != 0 ? "on" : "off"));
}

// The offset is built with num so that it always gets two decimals; its unit is then set by hand.
void add_cjc(Session& s, Row& row, const Json&) {
    double celsius = 0.0;
    double offset = 0.0;
    check(MOD_GetCjc(s.handle, &celsius), "CJC temperature");
    check(MOD_GetCjcOffset(s.handle, &offset), "CJC offset");
    row.fields.push_back(quantity("cjc", celsius, "°C"));
    Field f = num("cjc_offset", offset, 2);
    f.unit = "°C";
    row.fields.push_back(f);
}

// Slew code k: 0.0625 x 2^(k-1) units a second, twice that in the bipolar
// range; 0 changes at once (the output module's register table).
std::string slew_text(long code, const std::string& unit, bool bipolar) {
    // Zero has to leave before the shift below, which would otherwise be by -1. Code 5 in a
    // bipolar range gives 0.0625 x 16 x 2 = 2 units a second, in a unipolar one 1.
    if (code == 0) return "0 (immediate)";
    double rate = 0.0625 * static_cast<double>(1L << (code - 1)) * (bipolar ? 2.0 : 1.0);
    return std::to_string(code) + " (" + format_number(rate, 4) + " " + unit + "/s)";
}

// Ranges are asked of the module channel by channel, while slew rate and power-on value come from
// the saved document.
void add_outputs(Session& s, Row& row, const Json& config) {
    const Json* outputs = value_at(config, "outputs");
    for (int c = 0; c < s.model.outputs; ++c) {
        std::string ch = channel_name(s, TARVIX_FAMILY_ANALOG_OUTPUT, c);
        uint32_t code = range_in_force(s, c);
        const char* name = MOD_GetRangeName(s.model.code, code);
        std::string unit = range_unit(s, code);
        row.fields.push_back(integer(ch + "_range", code));
        row.fields.push_back(str(ch + "_range_name", name != nullptr ? name : "(not offered)"));
        // A document with no list of outputs, or a shorter one, costs a channel only its slew rate
        // and power-on value; its range fields are already in the row.
        if (outputs == nullptr || !outputs->is_array() || static_cast<int>(outputs->size()) <= c) continue;
        const Json& o = (*outputs)[static_cast<size_t>(c)];
        if (o.contains("slew_rate") && o["slew_rate"].is_number_integer()) {
            long slew = o["slew_rate"].get<long>();
            Field f = integer(ch + "_slew_rate", slew);
            // Only the range's name tells whether it is bipolar, and a range without a name counts
            // as unipolar. The text carries the rate worked out, the JSON the bare code.
            f.text = slew_text(slew, unit, name != nullptr && std::string(name).starts_with("+/-"));
            f.json = std::to_string(slew);
            row.fields.push_back(f);
        }
        if (o.contains("power_on") && o["power_on"].is_number())
            row.fields.push_back(quantity(ch + "_power_on", o["power_on"].get<double>(), unit));
    }
}

// Empty when the key is missing or no integer, which add_digital takes as leave the field out. At
// least two hex digits: 5 becomes 0x05.
std::string pattern(const Json* v) {
    if (v == nullptr || !v->is_number_integer()) return "";
    char text[16];
    std::snprintf(text, sizeof text, "0x%02lX", v->get<long>());
    return text;
}

// Three sources meet here: the counts come from the model, modes and patterns from the saved
// document, and the present outputs from the module itself.
void add_digital(Session& s, Row& row, const Json& config) {
    row.fields.push_back(integer("inputs", s.model.digital_inputs));
    row.fields.push_back(integer("outputs", s.model.digital_outputs));
    for (const char* key : {"di_mode", "do_mode"})
        if (const Json* v = value_at(config, key); v != nullptr && v->is_number_integer())
            row.fields.push_back(integer(key, v->get<long>()));
    for (const char* key : {"power_on", "safety"})
        if (std::string p = pattern(value_at(config, key)); !p.empty()) row.fields.push_back(str(key, p));
    // No register says that the watchdog ran out; outputs standing in the
    // safety pattern while it is on are what a user sees of it.
    const Json* safety = value_at(config, "safety");
    const Json* enabled = value_at(config, "watchdog.enabled");
    // Without both settings there is nothing to compare, so the outputs are not read and neither
    // field is added.
    if (safety != nullptr && safety->is_number_integer() && enabled != nullptr && enabled->is_boolean()) {
        long outputs = 0;
        // Output n becomes bit n, the layout the comparison with the safety pattern relies on:
        // outputs 0 and 2 on give 0x05.
        for (int n = 0; n < s.model.digital_outputs; ++n) {
            double v = 0.0;
            check(MOD_GetOutput(s.handle, n, &v), "outputs");
            if (v != 0.0) outputs |= 1L << n;
        }
        char text[16];
        std::snprintf(text, sizeof text, "0x%02lX", outputs);
        row.fields.push_back(str("do_state", text));
        // This compares patterns and nothing more: outputs that were set to the safety pattern in
        // the ordinary way also give true while the watchdog is enabled.
        row.fields.push_back(flag("outputs_at_safety", enabled->get<bool>() && outputs == safety->get<long>()));
    }
}

// Text and JSON are built side by side, slots counting from 1. An empty second slot adds " -" to
// the text and ",null" to the JSON.
void add_traps(Session& s, Row& row, const Json&) {
    std::string text;
    std::string json = "[";
    for (int slot = 1; slot <= kTrapSlots; ++slot) {
        // Room for the longest dotted IPv4 address, 15 characters, and its terminator.
        char address[16] = {};
        check(MOD_GetTrapAddress(s.handle, slot, address, sizeof address), "SNMP trap addresses");
        text += (slot > 1 ? " " : "") + std::string(address[0] != '\0' ? address : "-");
        json += std::string(slot > 1 ? "," : "") + (address[0] != '\0' ? "\"" + std::string(address) + "\"" : "null");
    }
    Field f = str("traps", text);
    f.json = json + "]";
    row.fields.push_back(f);
}

// Ties a feature bit to the function that adds its fields. The order of kParts is the order of the
// fields in the row.
struct InfoPart {
    uint32_t feature;
    void (*add)(Session& s, Row& row, const Json& config);
};

// clang-format off
constexpr InfoPart kParts[] = {
    {.feature = TARVIX_MOD_RESET_STATUS, .add = add_reset_status},
    {.feature = TARVIX_MOD_INPUTS, .add = add_inputs},
    {.feature = TARVIX_MOD_CJC, .add = add_cjc},
    {.feature = TARVIX_MOD_ANALOG_OUTPUTS, .add = add_outputs},
    {.feature = TARVIX_MOD_DIGITAL_OUTPUTS, .add = add_digital},
    {.feature = TARVIX_MOD_TRAPS, .add = add_traps},
};
// clang-format on

}  // namespace

// Firmware and watchdog are read from any module, the rest only from a model the catalog knows.
// The row is printed once, at the end, so an exception from saved_config leaves none of it
// printed.
void run_info(Session& s) {
    char firmware[16] = {};
    int32_t watchdog_on = 0;
    double watchdog_timeout = 0.0;
    check(SYS_GetModuleFirmware(s.handle, firmware, sizeof firmware), "firmware");
    check(SYS_GetWatchDogConfig(s.handle, &watchdog_on, &watchdog_timeout), "watchdog");
    bool known = s.model.title[0] != '\0';
    Row row;
    row.fields = {str("module", s.address),
                  str("model", s.model.code),
                  str("description", known ? s.model.title : "a model this kit does not know"),
                  str("firmware", firmware),
                  flag("watchdog", watchdog_on != 0),
                  quantity("watchdog_timeout", watchdog_timeout, "s")};
    // Replaces the text of the field added last, so watchdog_timeout has to stay at the end of the
    // list above.
    row.fields.back().text = format_number(watchdog_timeout, 1);
    if (known) {
        // The document is fetched only for the output families, whose parts read it; the others
        // get an empty object. A new part that reads it needs its feature in this mask.
        Json config = (s.model.features & (TARVIX_MOD_ANALOG_OUTPUTS | TARVIX_MOD_DIGITAL_OUTPUTS)) ? saved_config(s)
                                                                                                    : Json::object();
        // Each bit is tested by itself, so a model with several features gets several parts.
        for (const InfoPart& part : kParts)
            if (s.model.features & part.feature) part.add(s, row, config);
    }
    s.out.print(row);
}

}  // namespace tarvix::tool
