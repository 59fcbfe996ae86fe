#include "core/command.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include <tarvix/TarvixAPIr.h>

#include "core/bounded_json.h"
#include "core/channel_names.h"

namespace tarvix::gateway {

namespace {

using json = nlohmann::json;

// The keys each kind of request takes besides "id"; the first is the one that names it.
struct Kind {
    const char* key;
    std::set<std::string> keys;
    std::string (*run)(uint32_t handle, const TarvixModelInfo& model, const json& request);
};

std::string failure(uint32_t code) {
    if (TARVIX_STATUS_BYTE(code) == 0) return "";
    const char* text = SYS_GetStatusText(code);
    return text != nullptr ? text : "failed";
}

std::string model_text(const TarvixModelInfo& model) { return "model " + std::string(model.code); }

// A whole number in 0..max from a JSON number that holds one exactly.
bool index(const json& value, long max, long& out) {
    if (!value.is_number()) return false;
    double number = value.get<double>();
    if (!std::isfinite(number) || number != std::floor(number) || number < 0 || number > max) return false;
    out = static_cast<long>(number);
    return true;
}

// The limits of analog output `channel` as the range in force names them, for a refusal.
std::string range_in_force(uint32_t handle, const TarvixModelInfo& model, long channel) {
    uint32_t code = 0;
    const char* name = TARVIX_STATUS_BYTE(MOD_GetRange(handle, static_cast<int32_t>(channel), &code)) == 0
                           ? MOD_GetRangeName(model.code, code)
                           : nullptr;
    return "outside the range in force of " + channel_name(model.code, TARVIX_FAMILY_ANALOG_OUTPUT, channel) +
           (name != nullptr ? " (" + std::string(name) + ")" : "");
}

// Analog outputs take a number in their range's unit; digital outputs take true/false or 0/1.
std::string set_output(uint32_t handle, const TarvixModelInfo& model, const json& request) {
    int32_t outputs = model.outputs > 0 ? model.outputs : model.digital_outputs;
    if (outputs <= 0) return model_text(model) + " has no outputs";
    long channel = 0;
    if (!index(request["output"], outputs - 1, channel))
        return "output must be 0 to " + std::to_string(outputs - 1) + " on " + model_text(model);
    if (!request.contains("value")) return "missing key value";
    const json& value = request["value"];
    bool analog = model.outputs > 0;
    double number = 0;
    if (analog) {
        if (!value.is_number()) return "value must be a number for an analog output (" + model_text(model) + ")";
        number = value.get<double>();
        if (!std::isfinite(number)) return "value must be a finite number";
    } else if (value.is_boolean()) {
        number = value.get<bool>() ? 1 : 0;
    } else {
        long bit = 0;
        if (!index(value, 1, bit)) return "a digital output takes 0 or 1 (or false/true)";
        number = static_cast<double>(bit);
    }
    uint32_t code = MOD_SetOutput(handle, static_cast<int32_t>(channel), number);
    if (analog && TARVIX_STATUS_BYTE(code) == TARVIX_STATUS_INVALID_ARGUMENT)
        return short_text(value) + " is " + range_in_force(handle, model, channel);
    return failure(code);
}

// An input module has one range; an analog output's range is set on `channel`, or on every
// output when no channel is named (as the command-line tool does).
std::string set_range(uint32_t handle, const TarvixModelInfo& model, const json& request) {
    bool inputs = (model.features & TARVIX_MOD_INPUTS) != 0;
    if (!inputs && model.outputs <= 0) return model_text(model) + " has no ranges";
    long code = 0, channel = 0;
    if (!index(request["range"], 0xFFFF, code) || MOD_GetRangeName(model.code, static_cast<uint32_t>(code)) == nullptr)
        return "range " + short_text(request["range"]) + " is not offered by " + model_text(model);
    if (request.contains("channel") && !index(request["channel"], inputs ? 0 : model.outputs - 1, channel))
        return "channel must be 0 to " + std::to_string(inputs ? 0 : model.outputs - 1) + " on " + model_text(model);
    long last = inputs || request.contains("channel") ? channel : model.outputs - 1;
    for (long c = channel; c <= last; ++c)
        if (std::string error = failure(MOD_SetRange(handle, static_cast<int32_t>(c), static_cast<uint32_t>(code)));
            !error.empty())
            return last > channel ? channel_name(model.code, TARVIX_FAMILY_ANALOG_OUTPUT, c) + ": " + error : error;
    return "";
}

std::string set_enabled(uint32_t handle, const TarvixModelInfo& model, const json& request) {
    if ((model.features & TARVIX_MOD_INPUTS) == 0) return model_text(model) + " has no input channels to switch";
    long channel = 0;
    if (!request.contains("channel") || !index(request["channel"], model.inputs - 1, channel))
        return "channel must be 0 to " + std::to_string(model.inputs - 1) + " on " + model_text(model);
    if (!request["enabled"].is_boolean()) return "enabled must be true or false";
    return failure(MOD_SetChannelEnabled(handle, static_cast<int32_t>(channel), request["enabled"].get<bool>()));
}

std::string load_config(uint32_t handle, const TarvixModelInfo& model, const json& request) {
    const json& document = request["config"];
    if (!document.is_object()) return "config must be an object";
    if (document.contains("model") && document["model"] != json(model.code))
        return "wrong model: the document is for " + short_text(document["model"]) + ", the module is " +
               model_text(model);
    char report[1024] = "";
    uint32_t code = MOD_LoadConfig(handle, document.dump().c_str(), 0, report, sizeof report);
    if (TARVIX_STATUS_BYTE(code) == 0) return "";
    // The library's own reason where its report names one.
    json parsed;
    parse_bounded(std::string_view(report, strnlen(report, sizeof report)), parsed);
    if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object()) {
        const json& error = parsed["error"];
        std::string text = failure(code);
        if (error.contains("key") && error["key"].is_string()) text += ": " + error["key"].get<std::string>();
        if (error.contains("reason") && error["reason"].is_string()) text += ": " + error["reason"].get<std::string>();
        return text;
    }
    return failure(code);
}

// clang-format off
const Kind kKinds[] = {
    {.key = "output", .keys = {"output", "value"}, .run = set_output},
    {.key = "range", .keys = {"range", "channel"}, .run = set_range},
    {.key = "enabled", .keys = {"enabled", "channel"}, .run = set_enabled},
    {.key = "config", .keys = {"config"}, .run = load_config},
};
// clang-format on

}  // namespace

json command_id(const std::string& body) {
    json request;
    if (!parse_bounded(body, request).empty()) return nullptr;
    if (request.is_object() && request.contains("id") && (request["id"].is_string() || request["id"].is_number()))
        return request["id"];
    return nullptr;
}

CommandResult run_command(const uint32_t& handle, const TarvixModelInfo* model, const std::string& body,
                          const std::function<std::string()>& confirm) {
    json request;
    // Size and depth first: nothing recursive runs on a document beyond them.
    if (std::string fault = parse_bounded(body, request); !fault.empty()) return {nullptr, "request " + fault};
    if (!request.is_object()) return {nullptr, "a request is a JSON object"};
    CommandResult result{command_id(body), ""};
    if (request.contains("id") && result.id.is_null()) return {nullptr, "id must be a string or a number"};
    const Kind* kind = nullptr;
    for (const auto& candidate : kKinds)
        if (request.contains(candidate.key)) {
            if (kind != nullptr) return {result.id, std::string("one of output, range, enabled, config per request")};
            kind = &candidate;
        }
    if (kind == nullptr) return {result.id, "nothing to do: expected output, range, enabled or config"};
    for (const auto& [key, value] : request.items())
        if (key != "id" && kind->keys.count(key) == 0) return {result.id, "unknown key " + key};
    if (std::string refusal = confirm(); !refusal.empty()) return {result.id, refusal};
    result.error = kind->run(handle, *model, request);
    return result;
}

}  // namespace tarvix::gateway
