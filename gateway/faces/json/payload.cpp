#include "faces/json/payload.h"

#include "core/json_text.h"
#include "core/time_text.h"

namespace tarvix::gateway {

namespace {

// A poll's state without its closing brace, so that the backlog can add its flag; keys in
// the order the topic contract lists them.
// Texts from a module are not trusted to be UTF-8: append_json_string replaces what is not.
std::string open_state(const Reading& reading, size_t extra) {
    std::string out;
    // About 110 bytes a channel beside its texts: one allocation for the whole payload.
    size_t texts = reading.model.size() + extra;
    for (const ChannelReading& c : reading.channels) texts += c.name.size() + c.unit.size() + c.range.size();
    out.reserve(64 + texts + reading.channels.size() * 112);
    out += "{\"v\":";
    append_json_whole(out, int64_t{kPayloadVersion});
    out += ",\"time\":";
    append_json_string(out, utc_text(reading.time));
    out += ",\"model\":";
    append_json_string(out, reading.model);
    out += ",\"channels\":[";
    bool first = true;
    for (const ChannelReading& c : reading.channels) {
        out += first ? "{\"channel\":" : ",{\"channel\":";
        first = false;
        append_json_string(out, c.name);
        out += ",\"value\":";
        if (c.quality == Quality::Good) append_json_number(out, c.value);
        else out += "null";
        out += ",\"quality\":";
        append_json_string(out, quality_name(c.quality));
        out += ",\"unit\":";
        append_json_string(out, c.unit);
        out += ",\"range\":";
        append_json_string(out, c.range);
        out += ",\"status\":";
        append_json_whole(out, uint64_t{c.status});
        out += ",\"enabled\":";
        append_json_bool(out, c.enabled);
        if (c.alarm != Alarm::None) {
            out += ",\"alarm\":";
            append_json_string(out, alarm_name(c.alarm));
        }
        out += '}';
    }
    out += ']';
    return out;
}

}  // namespace

std::string state_payload(const Reading& reading) {
    std::string out = open_state(reading, 0);
    out += '}';
    return out;
}

std::string backlog_payload(const Reading& reading) {
    constexpr std::string_view kFlag = ",\"backlog\":true}";
    std::string out = open_state(reading, kFlag.size());
    out.append(kFlag);
    return out;
}

std::string status_payload(const ModuleStatus& status) {
    std::string out;
    out.reserve(96 + status.reason.size());
    out += "{\"v\":";
    append_json_whole(out, int64_t{kPayloadVersion});
    out += ",\"state\":";
    append_json_string(out, state_name(status.state));
    if (status.state != ModuleState::Online) {
        out += ",\"reason\":";
        append_json_string(out, status.reason);
        out += ",\"since\":";
        append_json_string(out, utc_text(status.since));
    }
    out += '}';
    return out;
}

std::string reply_payload(const nlohmann::json& id, const std::string& error) {
    // A reply per command, not per poll: the document's cost does not matter here.
    nlohmann::ordered_json doc = {{"v", kPayloadVersion}, {"id", id}, {"ok", error.empty()}};
    if (!error.empty()) doc["error"] = error;
    // A refusal may quote a module's or a requester's text, cut short.
    return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tarvix::gateway
