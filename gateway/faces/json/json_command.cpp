/*
 * Turns the text of one request into a command with its channel and value, or into an error text
 * carrying the request's id once that has been read. The parse is bounded first, then the one
 * entry of kKinds whose key is present decides which other keys may appear and where channel and
 * value are read from. Values are only sorted by JSON type here; apart from config having to be an
 * object, whether they suit the command is not judged.
 */
#include "faces/json/json_command.h"

#include <set>

#include "core/bounded_json.h"

namespace tarvix::gateway {

namespace {

using json = nlohmann::json;

CommandValue value_of(const json& request, const char* key) {
    CommandValue value;
    // Must precede the lookup: operator[] on a const json is undefined for a missing key. So
    // {"output": 3} parses without an error, its value left as constructed.
    if (!request.contains(key)) return value;
    const json& v = request[key];
    value.shown = short_text(v);
    if (v.is_boolean()) {
        value.type = CommandValue::Type::Bool;
        value.flag = v.get<bool>();
    } else if (v.is_number()) {
        value.type = CommandValue::Type::Number;
        value.number = v.get<double>();
    } else if (v.is_string()) {
        value.type = CommandValue::Type::Text;
        value.text = v.get<std::string>();
    } else {
        // Null, an array or an object: nothing but the shown text is kept.
        value.type = CommandValue::Type::Other;
    }
    return value;
}

// The keys each kind of request takes besides "id"; the first names it.
struct Kind {
    const char* key;
    std::set<std::string> keys;
    CommandKind kind;
    const char* channel;  // the key naming the channel, if any
    const char* value;    // the key holding the value
};

// clang-format off
const Kind kKinds[] = {
    {.key = "output", .keys = {"output", "value"}, .kind = CommandKind::Output, .channel = "output", .value = "value"},
    {.key = "range", .keys = {"range", "channel"}, .kind = CommandKind::Range, .channel = "channel", .value = "range"},
    {.key = "enabled", .keys = {"enabled", "channel"}, .kind = CommandKind::Enabled, .channel = "channel",
     .value = "enabled"},
    {.key = "config", .keys = {"config"}, .kind = CommandKind::Config, .channel = nullptr, .value = nullptr},
};
// clang-format on

}  // namespace

JsonCommand parse_json_command(const std::string& body) {
    json request;
    // Size and depth first: nothing recursive runs on a document beyond them.
    if (std::string fault = parse_bounded(body, request); !fault.empty()) return {nullptr, {}, "request " + fault};
    if (!request.is_object()) return {nullptr, {}, "a request is a JSON object"};
    JsonCommand parsed{nullptr, {}, ""};
    if (request.contains("id")) {
        const json& id = request["id"];
        if (!id.is_string() && !id.is_number()) return {nullptr, {}, "id must be a string or a number"};
        // Stored before the kind is looked for, so that each later refusal can return it.
        parsed.id = id;
    }
    const Kind* kind = nullptr;
    for (const auto& candidate : kKinds)
        if (request.contains(candidate.key)) {
            if (kind != nullptr) return {parsed.id, {}, "one of output, range, enabled, config per request"};
            kind = &candidate;
        }
    if (kind == nullptr) return {parsed.id, {}, "nothing to do: expected output, range, enabled or config"};
    for (const auto& [key, value] : request.items())
        if (key != "id" && kind->keys.count(key) == 0) return {parsed.id, {}, "unknown key " + key};
    parsed.command.kind = kind->kind;
    // For output the naming key holds the channel; for range and enabled it holds the value.
    if (kind->channel != nullptr) parsed.command.channel = value_of(request, kind->channel);
    if (kind->value != nullptr) parsed.command.value = value_of(request, kind->value);
    if (kind->kind == CommandKind::Config) {
        const json& document = request["config"];
        if (!document.is_object()) return {parsed.id, {}, "config must be an object"};
        parsed.command.document = document.dump();
        // Read from inside the document, not from the request around it.
        parsed.command.document_model = value_of(document, "model");
    }
    return parsed;
}

}  // namespace tarvix::gateway
