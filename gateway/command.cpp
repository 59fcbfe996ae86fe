/*
 * Takes a JSON request apart, picks from a table the one kind of action it names, and runs that
 * kind's handler against a module handle. Parsing, the choice of the kind and the search for stray
 * keys come before the test for a known model, so a badly formed request gets its own error even
 * while the module is not online. Each handler checks its values against the model, then makes a
 * single library call, and answers with an empty string for success or with the reason. Nothing is
 * kept between calls.
 */
#include "command.h"

#include <cmath>
#include <functional>
#include <map>
#include <set>

#include <tarvix/TarvixAPIr.h>

namespace tarvix::gateway {

namespace {

using json = nlohmann::json;

// The keys each kind of request takes besides "id"; the first is the one that names it.
struct Kind {
    const char* key;
    std::set<std::string> keys;
    // Called only once run_command() has found `key` in the request, so a handler may index that
    // key directly; any other key needs contains() first, because operator[] on a const json
    // object must not be given a missing key.
    std::string (*run)(uint32_t handle, const TarvixModelInfo& model, const json& request);
};

// Empty when the status byte is 0, so a handler can return the library's answer straight as its
// own. A null text becomes "failed", as a string cannot be built from null.
std::string failure(uint32_t code) {
    if (TARVIX_STATUS_BYTE(code) == 0) return "";
    const char* text = SYS_GetStatusText(code);
    return text != nullptr ? text : "failed";
}

std::string model_text(const TarvixModelInfo& model) { return "model " + std::string(model.code); }

// A whole number in 0..max from a JSON number that holds one exactly.
bool index(const json& value, long max, long& out) {
    // 3 and 3.0 both give 3, while 3.5, -1 and "3" are refused. The range is tested on the double,
    // before the cast, so a huge number such as 1e300 cannot overflow the long. `out` is left
    // alone on false.
    if (!value.is_number()) return false;
    double number = value.get<double>();
    if (!std::isfinite(number) || number != std::floor(number) || number < 0 || number > max) return false;
    out = static_cast<long>(number);
    return true;
}

std::string set_output(uint32_t handle, const TarvixModelInfo& model, const json& request) {
    // Analog outputs take precedence: with 2 analog and 8 digital outputs the channels are 0 to 1
    // and the digital ones are out of reach here; with 0 and 8 they are 0 to 7.
    int32_t outputs = model.outputs > 0 ? model.outputs : model.digital_outputs;
    if (outputs <= 0) return model_text(model) + " has no outputs";
    long channel = 0;
    if (!index(request["output"], outputs - 1, channel))
        return "output must be 0 to " + std::to_string(outputs - 1) + " on " + model_text(model);
    if (!request.contains("value")) return "missing key value";
    const json& value = request["value"];
    double number = 0;
    // A boolean counts as 1 or 0 on either sort of output.
    if (value.is_boolean()) number = value.get<bool>() ? 1 : 0;
    else if (value.is_number()) number = value.get<double>();
    else return "value must be a number";
    if (!std::isfinite(number)) return "value must be a number";
    // The same test as the choice above: without analog outputs the channel is a digital one, and
    // 0.5 is refused rather than rounded.
    if (model.outputs <= 0 && number != 0 && number != 1) return "a digital output takes 0 or 1";
    return failure(MOD_SetOutput(handle, static_cast<int32_t>(channel), number));
}

std::string set_range(uint32_t handle, const TarvixModelInfo& model, const json& request) {
    bool inputs = (model.features & TARVIX_MOD_INPUTS) != 0;
    if (!inputs && model.outputs <= 0) return model_text(model) + " has no ranges";
    long code = 0, channel = 0;
    // The order matters: `code` is set only once index() has accepted it, and the limit of 0xFFFF
    // keeps the cast to 32 bits exact.
    if (!index(request["range"], 0xFFFF, code) || MOD_GetRangeName(model.code, static_cast<uint32_t>(code)) == nullptr)
        return "range " + request["range"].dump() + " is not offered by " + model_text(model);
    // The channel may be left out and is then 0. A model with inputs takes no other; one with 4
    // outputs and no inputs takes 0 to 3.
    if (request.contains("channel") && !index(request["channel"], inputs ? 0 : model.outputs - 1, channel))
        return "channel must be 0 to " + std::to_string(inputs ? 0 : model.outputs - 1) + " on " + model_text(model);
    return failure(MOD_SetRange(handle, static_cast<int32_t>(channel), static_cast<uint32_t>(code)));
}

std::string set_enabled(uint32_t handle, const TarvixModelInfo& model, const json& request) {
    if ((model.features & TARVIX_MOD_INPUTS) == 0) return model_text(model) + " has no input channels to switch";
    long channel = 0;
    // Here the channel must be given: there is no default that could switch off the wrong input.
    if (!request.contains("channel") || !index(request["channel"], model.inputs - 1, channel))
        return "channel must be 0 to " + std::to_string(model.inputs - 1) + " on " + model_text(model);
    if (!request["enabled"].is_boolean()) return "enabled must be true or false";
    return failure(MOD_SetChannelEnabled(handle, static_cast<int32_t>(channel), request["enabled"].get<bool>()));
}

std::string load_config(uint32_t handle, const TarvixModelInfo& model, const json& request) {
    const json& document = request["config"];
    if (!document.is_object()) return "config must be an object";
    // Compared as JSON values, so only a string equal to the code matches, not a number with the
    // same digits. A document without "model" goes on to the library.
    if (document.contains("model") && document["model"] != json(model.code))
        return "wrong model: the document is for " + document["model"].dump() + ", the module is " + model_text(model);
    // Starts empty, so that a report left unwritten parses as discarded and the plain status text
    // below is used.
    char report[1024] = "";
    uint32_t code = MOD_LoadConfig(handle, document.dump().c_str(), 0, report, sizeof report);
    if (TARVIX_STATUS_BYTE(code) == 0) return "";
    // The library's own reason where its report names one.
    json parsed = json::parse(report, nullptr, false);
    if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object()) {
        const json& error = parsed["error"];
        // Builds "status text: key: reason", leaving out each part that the report does not give
        // as a string.
        std::string text = failure(code);
        if (error.contains("key") && error["key"].is_string()) text += ": " + error["key"].get<std::string>();
        if (error.contains("reason") && error["reason"].is_string()) text += ": " + error["reason"].get<std::string>();
        return text;
    }
    return failure(code);
}

// Each `keys` set must hold its own `key`, or the search for stray keys would refuse the very
// request it names. "channel" belongs to two kinds and so cannot name one.
const Kind kKinds[] = {
    {.key = "output", .keys = {"output", "value"}, .run = set_output},
    {.key = "range", .keys = {"range", "channel"}, .run = set_range},
    {.key = "enabled", .keys = {"enabled", "channel"}, .run = set_enabled},
    {.key = "config", .keys = {"config"}, .run = load_config},
};

}  // namespace

// Parses without exceptions: malformed text, a body that is no object and an id of another type
// all give null.
json command_id(const std::string& body) {
    json request = json::parse(body, nullptr, false);
    if (request.is_object() && request.contains("id") && (request["id"].is_string() || request["id"].is_number()))
        return request["id"];
    return nullptr;
}

CommandResult run_command(uint32_t handle, const TarvixModelInfo* model, const std::string& body) {
    json request = json::parse(body, nullptr, false);
    if (request.is_discarded()) return {nullptr, "malformed JSON"};
    if (!request.is_object()) return {nullptr, "a request is a JSON object"};
    CommandResult result{command_id(body), ""};
    // The key is there but command_id() gave null, so the id is of a type that cannot be echoed,
    // for instance true, a list or null itself.
    if (request.contains("id") && result.id.is_null()) return {nullptr, "id must be a string or a number"};
    const Kind* kind = nullptr;
    for (const auto& candidate : kKinds)
        if (request.contains(candidate.key)) {
            // {"output": 0, "range": 1} ends here: two actions in one request could half succeed,
            // with one error to tell of both.
            if (kind != nullptr) return {result.id, std::string("one of output, range, enabled, config per request")};
            kind = &candidate;
        }
    if (kind == nullptr) return {result.id, "nothing to do: expected output, range, enabled or config"};
    // The set belongs to the chosen kind: "channel" beside "output" is refused, though "range"
    // would take it.
    for (const auto& [key, value] : request.items())
        if (key != "id" && kind->keys.count(key) == 0) return {result.id, "unknown key " + key};
    if (model == nullptr) return {result.id, "module not online"};
    result.error = kind->run(handle, *model, request);
    return result;
}

}  // namespace tarvix::gateway
