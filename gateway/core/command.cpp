/*
 * Carries out one command on a module and answers in text: empty for success, otherwise the
 * refusal or failure. run_command asks `confirm` first, then picks the function for the command's
 * kind from a table. Those functions check the command against the model's figures before calling
 * the library, so that a refusal can name the model and its limits, and they turn the library's
 * status into text afterwards.
 */
#include "core/command.h"

#include <cmath>
#include <cstring>

#include <tarvix/TarvixAPIr.h>
#include <nlohmann/json.hpp>

#include "core/bounded_json.h"
#include "core/channel_names.h"

namespace tarvix::gateway {

namespace {

// Only the status byte decides success. A code without a text still gives "failed", because an
// empty string would read as success.
std::string failure(uint32_t code) {
    if (TARVIX_STATUS_BYTE(code) == 0) return "";
    const char* text = SYS_GetStatusText(code);
    return text != nullptr ? text : "failed";
}

std::string model_text(const TarvixModelInfo& model) { return "model " + std::string(model.code); }

// A whole number in 0..max, given as a number that holds one exactly.
bool index(const CommandValue& value, long max, long& out) {
    // The range is checked on the double, before the cast, since casting a value that long cannot
    // hold is undefined. 2.0 gives 2; 2.5 is refused and `out` keeps its value.
    if (value.type != CommandValue::Type::Number) return false;
    double number = value.number;
    if (!std::isfinite(number) || number != std::floor(number) || number < 0 || number > max) return false;
    out = static_cast<long>(number);
    return true;
}

// The limits of analog output `channel` as the range in force names them, for a refusal.
std::string range_in_force(uint32_t handle, const TarvixModelInfo& model, long channel) {
    // Either lookup may fail; the refusal then goes out without the range's name in brackets.
    uint32_t code = 0;
    const char* name = TARVIX_STATUS_BYTE(MOD_GetRange(handle, static_cast<int32_t>(channel), &code)) == 0
                           ? MOD_GetRangeName(model.code, code)
                           : nullptr;
    return "outside the range in force of " + channel_name(model.code, TARVIX_FAMILY_ANALOG_OUTPUT, channel) +
           (name != nullptr ? " (" + std::string(name) + ")" : "");
}

// Analog outputs take a number in their range's unit; digital outputs take true/false or 0/1.
std::string set_output(uint32_t handle, const TarvixModelInfo& model, const Command& command) {
    // Analog outputs take precedence: the digital count is used only for a model without them.
    int32_t outputs = model.outputs > 0 ? model.outputs : model.digital_outputs;
    if (outputs <= 0) return model_text(model) + " has no outputs";
    long channel = 0;
    if (!index(command.channel, outputs - 1, channel))
        return "output must be 0 to " + std::to_string(outputs - 1) + " on " + model_text(model);
    const CommandValue& value = command.value;
    // Tested before the type checks, so that an absent value is reported as missing and not as the
    // wrong type.
    if (value.type == CommandValue::Type::Missing) return "missing key value";
    bool analog = model.outputs > 0;
    double number = 0;
    if (analog) {
        if (value.type != CommandValue::Type::Number)
            return "value must be a number for an analog output (" + model_text(model) + ")";
        number = value.number;
        if (!std::isfinite(number)) return "value must be a finite number";
    } else if (value.type == CommandValue::Type::Bool) {
        number = value.flag ? 1 : 0;
    } else {
        long bit = 0;
        // With a maximum of 1, index accepts exactly 0 and 1; 0.5 and 2 are refused.
        if (!index(value, 1, bit)) return "a digital output takes 0 or 1 (or false/true)";
        number = static_cast<double>(bit);
    }
    uint32_t code = MOD_SetOutput(handle, static_cast<int32_t>(channel), number);
    // The range's limits are not checked here; the library judges them. The channel and finiteness
    // have already passed, so this status on an analog output is reported as a value out of range.
    if (analog && TARVIX_STATUS_BYTE(code) == TARVIX_STATUS_INVALID_ARGUMENT)
        return value.shown + " is " + range_in_force(handle, model, channel);
    return failure(code);
}

// An input module has one range; an analog output's range is set on `channel`, or on every
// output when no channel is named (as the command-line tool does).
std::string set_range(uint32_t handle, const TarvixModelInfo& model, const Command& command) {
    // The inputs flag decides first: a model that has it is handled as an input module, even if it
    // has outputs as well.
    bool inputs = (model.features & TARVIX_MOD_INPUTS) != 0;
    if (!inputs && model.outputs <= 0) return model_text(model) + " has no ranges";
    long code = 0, channel = 0;
    // The order matters: index fills `code`, which the catalog lookup then uses.
    if (!index(command.value, 0xFFFF, code) || MOD_GetRangeName(model.code, static_cast<uint32_t>(code)) == nullptr)
        return "range " + command.value.shown + " is not offered by " + model_text(model);
    bool named = command.channel.type != CommandValue::Type::Missing;
    if (named && !index(command.channel, inputs ? 0 : model.outputs - 1, channel))
        return "channel must be 0 to " + std::to_string(inputs ? 0 : model.outputs - 1) + " on " + model_text(model);
    // With four outputs and no channel named the loop runs 0 to 3; with channel 2 named it runs
    // once, for 2; on an input module it runs once, for 0.
    long last = inputs || named ? channel : model.outputs - 1;
    // Stops at the first failure, and outputs already set are not put back. The channel's name
    // leads the error only when several were to be set.
    for (long c = channel; c <= last; ++c)
        if (std::string error = failure(MOD_SetRange(handle, static_cast<int32_t>(c), static_cast<uint32_t>(code)));
            !error.empty())
            return last > channel ? channel_name(model.code, TARVIX_FAMILY_ANALOG_OUTPUT, c) + ": " + error : error;
    return "";
}

std::string set_enabled(uint32_t handle, const TarvixModelInfo& model, const Command& command) {
    if ((model.features & TARVIX_MOD_INPUTS) == 0) return model_text(model) + " has no input channels to switch";
    long channel = 0;
    if (!index(command.channel, model.inputs - 1, channel))
        return "channel must be 0 to " + std::to_string(model.inputs - 1) + " on " + model_text(model);
    // Stricter than a digital output: 0 and 1 are not taken here.
    if (command.value.type != CommandValue::Type::Bool) return "enabled must be true or false";
    return failure(MOD_SetChannelEnabled(handle, static_cast<int32_t>(channel), command.value.flag));
}

std::string load_config(uint32_t handle, const TarvixModelInfo& model, const Command& command) {
    // A document that names no model is accepted. One that does must give it as text equal to the
    // code, so a bare number is refused.
    if (command.document_model.type != CommandValue::Type::Missing &&
        (command.document_model.type != CommandValue::Type::Text || command.document_model.text != model.code))
        return "wrong model: the document is for " + command.document_model.shown + ", the module is " +
               model_text(model);
    char report[1024] = "";
    uint32_t code = MOD_LoadConfig(handle, command.document.c_str(), 0, report, sizeof report);
    if (TARVIX_STATUS_BYTE(code) == 0) return "";
    // The library's own reason where its report names one.
    nlohmann::json parsed;
    // strnlen stays within the buffer even if no terminator was written. The parse result can be
    // ignored, because a failed parse leaves no object and the plain status text is used below.
    parse_bounded(std::string_view(report, strnlen(report, sizeof report)), parsed);
    if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object()) {
        const nlohmann::json& error = parsed["error"];
        std::string text = failure(code);
        // Key and reason are each added only if they are strings, as get would throw on another
        // type. With both, the text reads "status: key: reason".
        if (error.contains("key") && error["key"].is_string()) text += ": " + error["key"].get<std::string>();
        if (error.contains("reason") && error["reason"].is_string()) text += ": " + error["reason"].get<std::string>();
        return text;
    }
    return failure(code);
}

// Ties a command kind to its function; a new kind needs a row in kRunners, or run_command answers
// "unknown command".
struct Runner {
    CommandKind kind;
    std::string (*run)(uint32_t handle, const TarvixModelInfo& model, const Command& command);
};

// clang-format off
constexpr Runner kRunners[] = {
    {.kind = CommandKind::Output, .run = set_output},
    {.kind = CommandKind::Range, .run = set_range},
    {.kind = CommandKind::Enabled, .run = set_enabled},
    {.kind = CommandKind::Config, .run = load_config},
};
// clang-format on

}  // namespace

CommandValue number_value(double number) {
    CommandValue value;
    value.type = CommandValue::Type::Number;
    value.number = number;
    // Refusals quote this text, so it is written as JSON would show the number.
    value.shown = nlohmann::json(number).dump();
    return value;
}

CommandValue flag_value(bool flag) {
    CommandValue value;
    value.type = CommandValue::Type::Bool;
    value.flag = flag;
    value.shown = flag ? "true" : "false";
    return value;
}

// `handle` is a reference and is read only after `confirm` returns, so a change made to it during
// that call takes effect. `model` is dereferenced without a test and must not be null once a
// runner matches.
std::string run_command(const uint32_t& handle, const TarvixModelInfo* model, const Command& command,
                        const std::function<std::string()>& confirm) {
    if (std::string refusal = confirm(); !refusal.empty()) return refusal;
    for (const Runner& runner : kRunners)
        if (runner.kind == command.kind) return runner.run(handle, *model, command);
    return "unknown command";
}

}  // namespace tarvix::gateway
