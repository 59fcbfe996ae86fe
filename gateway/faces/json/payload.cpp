#include "faces/json/payload.h"

#include "core/time_text.h"

namespace tarvix::gateway {

namespace {

nlohmann::ordered_json state_document(const Reading& reading) {
    nlohmann::ordered_json channels = nlohmann::ordered_json::array();
    for (const ChannelReading& r : reading.channels) {
        nlohmann::ordered_json channel = {
            {"channel", r.name},   {"value", nullptr}, {"quality", quality_name(r.quality)},
            {"unit", r.unit},      {"range", r.range}, {"status", r.status},
            {"enabled", r.enabled}};
        if (r.quality == Quality::Good) channel["value"] = r.value;
        if (r.alarm != Alarm::None) channel["alarm"] = alarm_name(r.alarm);
        channels.push_back(std::move(channel));
    }
    nlohmann::ordered_json doc = {{"v", kPayloadVersion},
                                  {"time", utc_text(reading.time)},
                                  {"model", reading.model},
                                  {"channels", std::move(channels)}};
    return doc;
}

}  // namespace

std::string state_payload(const Reading& reading) {
    // Texts from a module are not trusted to be UTF-8.
    return state_document(reading).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string backlog_payload(const Reading& reading) {
    nlohmann::ordered_json doc = state_document(reading);
    doc["backlog"] = true;
    return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string status_payload(const ModuleStatus& status) {
    nlohmann::ordered_json doc = {{"v", kPayloadVersion}, {"state", state_name(status.state)}};
    if (status.state != ModuleState::Online) {
        doc["reason"] = status.reason;
        doc["since"] = utc_text(status.since);
    }
    return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string reply_payload(const nlohmann::json& id, const std::string& error) {
    nlohmann::ordered_json doc = {{"v", kPayloadVersion}, {"id", id}, {"ok", error.empty()}};
    if (!error.empty()) doc["error"] = error;
    // A refusal may quote a module's or a requester's text, cut short.
    return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tarvix::gateway
