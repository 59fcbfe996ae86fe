#include "config_doc.h"

#include <vector>

#include "settings.h"
#include "tarvix/TarvixAPIr.h"

namespace tarvix::tool {
namespace {

constexpr size_t kFirstGuess = 8192;
constexpr size_t kReportSize = 65536;

// "outputs[2].slew_rate" as its keys and indices.
std::vector<std::string> steps_of(const std::string& path) {
    std::vector<std::string> steps;
    std::string part;
    for (char c : path) {
        if (c == '.' || c == '[' || c == ']') {
            if (!part.empty()) steps.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) steps.push_back(part);
    return steps;
}

bool is_index(const std::string& step) { return !step.empty() && step.find_first_not_of("0123456789") == std::string::npos; }

std::string shown(const Json& value) {
    if (value.is_null()) return "-";
    if (value.is_string()) return value.get<std::string>().empty() ? "-" : value.get<std::string>();
    return value.dump();
}

Field json_field(const Json& value) {
    Field f = str("", shown(value));
    if (!value.is_string()) f.json = value.dump();
    return f;
}

}  // namespace

Json saved_config(const Session& s) {
    std::string text(kFirstGuess, '\0');
    size_t needed = 0;
    uint32_t status = MOD_SaveConfig(s.handle, text.data(), text.size(), &needed);
    if (TARVIX_STATUS_BYTE(status) == TARVIX_STATUS_BUFFER_TOO_SMALL) {
        text.assign(needed, '\0');
        status = MOD_SaveConfig(s.handle, text.data(), text.size(), &needed);
    }
    check(status, "configuration");
    text.resize(text.find('\0'));
    return Json::parse(text);
}

const Json* value_at(const Json& doc, const std::string& path) {
    const Json* at = &doc;
    for (const std::string& step : steps_of(path)) {
        if (at->is_object() && at->contains(step)) at = &(*at)[step];
        else if (at->is_array() && is_index(step) && std::stoul(step) < at->size()) at = &(*at)[std::stoul(step)];
        else return nullptr;
    }
    return at;
}

Json* value_at(Json& doc, const std::string& path) {
    return const_cast<Json*>(value_at(static_cast<const Json&>(doc), path));
}

LoadResult load_config(const Session& s, const std::string& document, bool dry_run) {
    std::string report(kReportSize, '\0');
    uint32_t status = MOD_LoadConfig(s.handle, document.c_str(), dry_run ? TARVIX_LOAD_DRY_RUN : 0, report.data(),
                                     report.size());
    report.resize(report.find('\0'));
    Json parsed = Json::parse(report, nullptr, false);
    return {status, parsed.is_discarded() ? Json::object() : parsed};
}

void check_load(const LoadResult& result, const std::string& source) {
    uint8_t byte = TARVIX_STATUS_BYTE(result.status);
    if (byte == 0 || byte == TARVIX_STATUS_READBACK_DIFFERS) return;
    const Json* error = value_at(result.report, "error");
    std::string key = error != nullptr && error->contains("key") ? shown((*error)["key"]) : "";
    std::string reason = error != nullptr && error->contains("reason") ? shown((*error)["reason"]) : "";
    if (byte == TARVIX_STATUS_INVALID_ARGUMENT || byte == TARVIX_STATUS_WRONG_MODEL)
        throw UsageError{source, (key.empty() ? "" : "key '" + key + "': ") +
                                     (reason.empty() ? SYS_GetStatusText(result.status) : reason) +
                                     "; nothing was written"};
    throw ModuleError{"configuration" + (key.empty() ? "" : " (" + key + ")"), result.status, ""};
}

void print_changes(Session& s, const Json& report, bool dry_run) {
    std::string setting = dry_run ? "would change" : "changed";
    if (const Json* changes = value_at(report, "changes"); changes != nullptr && changes->is_array())
        for (const Json& c : *changes)
            print_change(s, setting, shown(c.value("key", Json())), json_field(c.value("from", Json())),
                         json_field(c.value("to", Json())), "");
    if (const Json* differs = value_at(report, "differs"); differs != nullptr && differs->is_array())
        for (const Json& d : *differs)
            print_change(s, "wrote but reads", shown(d.value("key", Json())), json_field(d.value("wrote", Json())),
                         json_field(d.value("reads", Json())), "");
}

}  // namespace tarvix::tool
