#include "faces/json/payload.h"

#include <ctime>

namespace tarvix::gateway {

std::string utc_text(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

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

std::string gateway_payload(const std::string& state, const std::string& instance, const std::string& shard,
                            const std::vector<std::string>& modules, const std::string& role, const std::string& token,
                            int64_t term) {
    nlohmann::ordered_json doc = {{"v", kPayloadVersion}, {"state", state}, {"instance", instance}, {"role", role}};
    if (!token.empty()) doc["token"] = token;
    if (term > 0) {
        doc["term"] = term;
        doc["time"] = utc_text(std::chrono::system_clock::now());
    }
    if (state == "online") {
        doc["shard"] = shard;
        doc["modules"] = modules;
    }
    return doc.dump();
}

std::string reply_payload(const nlohmann::json& id, const std::string& error) {
    nlohmann::ordered_json doc = {{"v", kPayloadVersion}, {"id", id}, {"ok", error.empty()}};
    if (!error.empty()) doc["error"] = error;
    // A refusal may quote a module's or a requester's text, cut short.
    return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tarvix::gateway
