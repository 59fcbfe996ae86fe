/*
 * Moves configuration documents between files, the module and the screen, and finds values in them
 * by paths such as "outputs[2].slew_rate". Text is measured against the size and depth limits
 * before it is parsed. load_config returns the status unjudged together with the catalog's report;
 * check_load then turns a failure into an exception, and print_changes lists what the report says.
 * value_at and no_setting walk a path by the same steps, the first to find a value, the second to
 * explain why there is none.
 */
#include "config_doc.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "settings.h"
#include "tarvix/TarvixAPIr.h"

namespace tarvix::tool {
namespace {

constexpr size_t kFirstGuess = 8192;
constexpr size_t kReportSize = 65536;

// "outputs[2].slew_rate" as its keys and indices.
std::vector<std::string> steps_of(const std::string& path) {
    // A part ends at a dot or bracket and empty parts are dropped, so the "]." in
    // "outputs[2].slew_rate" adds nothing and the steps are outputs, 2 and slew_rate.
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

// `step` as an index below `size`, or nothing (digits beyond any list included).
std::optional<size_t> index_below(const std::string& step, size_t size) {
    constexpr size_t kLongestIndex = 9;
    // Nine digits make at most 999999999, which fits an unsigned long of 32 bits, so stoul below
    // cannot throw. The digit test also keeps out signs and spaces.
    if (step.empty() || step.size() > kLongestIndex || step.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    size_t index = std::stoul(step);
    return index < size ? std::optional<size_t>(index) : std::nullopt;
}

bool is_header(const Json& doc, const Json* at, const std::string& key) {
    // Comparing addresses limits this to the top level; a nested key called "model" still counts
    // as a setting.
    return at == &doc && (key == "v" || key == "model");
}

std::string shown(const Json& value) {
    if (value.is_null()) return "-";
    if (value.is_string()) return value.get<std::string>().empty() ? "-" : value.get<std::string>();
    return value.dump();
}

}  // namespace

Field json_field(const Json& value) {
    Field f = str("", shown(value));
    // Values other than strings keep their JSON form beside the text, so a number or list does not
    // turn into a quoted string.
    if (!value.is_string()) f.json = value.dump();
    return f;
}

// An empty answer means the text is within both limits; callers put the other answers straight
// into an error.
std::string beyond_bounds(std::string_view text) {
    switch (json_limits::scan(text, kLargestDocument, kDeepestDocument)) {
        case json_limits::Passed::none: return "";
        case json_limits::Passed::size:
            return "larger than " + std::to_string(kLargestDocument) + " bytes (1 MiB), the most a document may be";
        case json_limits::Passed::depth:
            return "nested deeper than " + std::to_string(kDeepestDocument) +
                   " levels of objects and arrays, the most a document may have";
    }
    return "";
}

// Text past the limits and text that is not JSON both give a discarded value, without an
// exception. A caller that must tell them apart asks beyond_bounds first.
Json parse_bounded(std::string_view text) {
    if (json_limits::scan(text, kLargestDocument, kDeepestDocument) != json_limits::Passed::none)
        return Json(Json::value_t::discarded);
    return Json::parse(text, nullptr, false);
}

std::string document_file(const std::string& path) {
    std::ifstream in(path == "-" ? "/dev/stdin" : path, std::ios::binary);
    if (!in) throw UsageError{path, std::string("cannot be read: ") + std::strerror(errno)};
    // One byte past the limit tells a file that is too large without reading all of it.
    std::string text(kLargestDocument + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer ends the read with eof and fail set, which is normal here;
    // only bad means a real read error. gcount below gives the length that was read.
    if (in.bad()) throw UsageError{path, std::string("cannot be read: ") + std::strerror(errno)};
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > kLargestDocument) throw UsageError{path, beyond_bounds(text) + "; nothing was written"};
    return text;
}

Json saved_config(const Session& s) {
    std::string text(kFirstGuess, '\0');
    size_t needed = 0;
    uint32_t status = MOD_SaveConfig(s.handle, text.data(), text.size(), &needed);
    // The first call reports the size it needs, and the second uses it. Should the document
    // outgrow that in between, check() below throws instead of taking a partial text.
    if (TARVIX_STATUS_BYTE(status) == TARVIX_STATUS_BUFFER_TOO_SMALL) {
        text.assign(needed, '\0');
        status = MOD_SaveConfig(s.handle, text.data(), text.size(), &needed);
    }
    check(status, "configuration");
    // The buffer is longer than the document, and the zeros behind it must go before parsing.
    text.resize(text.find('\0'));
    Json doc = parse_bounded(text);
    if (!doc.is_object()) throw ModuleError{"configuration", status, "the catalog's document does not parse"};
    return doc;
}

const Json* value_at(const Json& doc, const std::string& path) {
    const Json* at = &doc;
    for (const std::string& step : steps_of(path)) {
        // Objects are asked first, so a step of digits is a key in an object and an index only in
        // a list. The pointer leads into doc and is good only while doc lives unchanged.
        if (at->is_object() && at->contains(step)) at = &(*at)[step];
        else if (auto index = at->is_array() ? index_below(step, at->size()) : std::nullopt) at = &(*at)[*index];
        else return nullptr;
    }
    return at;
}

Json* value_at(Json& doc, const std::string& path) {
    // Casting const away is sound because doc came in as non-const.
    return const_cast<Json*>(value_at(static_cast<const Json&>(doc), path));
}

UsageError no_setting(const Json& doc, const std::string& path, std::string_view model) {
    // The walk goes as far as the path makes sense and words the error for the first step that
    // fails. With two outputs, "outputs[5].slew_rate" gives "outputs[5]" and the range outputs[0]
    // to outputs[1].
    const Json* at = &doc;
    std::string walked;  // the part of the path that names something
    for (const std::string& step : steps_of(path)) {
        if (at->is_array()) {
            if (auto index = index_below(step, at->size())) {
                at = &(*at)[*index];
                walked += "[" + step + "]";
                continue;
            }
            // An empty list needs its own wording, since size() - 1 would wrap round below.
            if (at->empty()) return UsageError{path, "the " + std::string(model) + " holds no " + walked};
            return UsageError{walked + "[" + step + "]", "the " + std::string(model) + " has " + walked + "[0] to " +
                                                             walked + "[" + std::to_string(at->size() - 1) + "]"};
        }
        if (at->is_object() && at->contains(step) && !is_header(doc, at, step)) {
            walked += (walked.empty() ? "" : ".") + step;
            at = &(*at)[step];
            continue;
        }
        std::string reason = "not a setting of the " + std::string(model);
        // A step below a plain value, such as "do_mode.x", has no keys to list.
        if (!at->is_object()) return UsageError{path, reason + "; " + walked + " is one value"};
        std::string keys;
        for (const auto& [key, value] : at->items())
            if (!is_header(doc, at, key)) keys += (keys.empty() ? "" : ", ") + key;
        return UsageError{path, reason + "; " + (walked.empty() ? "its keys" : walked + " has") + ": " + keys};
    }
    return UsageError{path, "not a setting of the " + std::string(model)};
}

LoadResult load_config(const Session& s, const std::string& document, bool dry_run) {
    std::string report(kReportSize, '\0');
    uint32_t status =
        MOD_LoadConfig(s.handle, document.c_str(), dry_run ? TARVIX_LOAD_DRY_RUN : 0, report.data(), report.size());
    // The report is cut at its first zero, as the rest of the buffer is filler.
    report.resize(report.find('\0'));
    Json parsed = parse_bounded(report);
    // A report that is not an object becomes an empty one, so later lookups find nothing instead
    // of failing.
    return {status, parsed.is_object() ? parsed : Json::object()};
}

void check_load(const LoadResult& result, const std::string& source) {
    uint8_t byte = TARVIX_STATUS_BYTE(result.status);
    // A read-back difference passes here because the load did write; callers print the changes
    // first and throw for it afterwards.
    if (byte == 0 || byte == TARVIX_STATUS_READBACK_DIFFERS) return;
    const Json* error = value_at(result.report, "error");
    auto text_of = [&](const char* name) {
        const Json* v = error != nullptr && error->is_object() && error->contains(name) ? &(*error)[name] : nullptr;
        return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
    };
    std::string key = text_of("key");
    std::string reason = text_of("reason");
    // These two refusals blame the document, so they become usage errors with the catalog's key
    // and reason. Other failures become a ModuleError whose empty message leaves the wording to
    // the status text.
    if (byte == TARVIX_STATUS_INVALID_ARGUMENT || byte == TARVIX_STATUS_WRONG_MODEL)
        throw UsageError{source, (key.empty() ? "" : "key '" + key + "': ") +
                                     (reason.empty() ? SYS_GetStatusText(result.status) : reason) +
                                     "; nothing was written"};
    throw ModuleError{"configuration" + (key.empty() ? "" : " (" + key + ")"), result.status, ""};
}

void print_changes(Session& s, const Json& report, bool dry_run) {
    std::string setting = dry_run ? "would change" : "changed";
    bool any = false;
    if (const Json* changes = value_at(report, "changes"); changes != nullptr && changes->is_array())
        for (const Json& c : *changes) {
            // value() throws on anything but an object, so such entries are skipped. A missing
            // member becomes null and is shown as "-".
            if (!c.is_object()) continue;
            print_change(s, setting, shown(c.value("key", Json())), json_field(c.value("from", Json())),
                         json_field(c.value("to", Json())), "");
            any = true;
        }
    if (const Json* differs = value_at(report, "differs"); differs != nullptr && differs->is_array())
        for (const Json& d : *differs) {
            if (!d.is_object()) continue;
            print_change(s, "wrote but reads", shown(d.value("key", Json())), json_field(d.value("wrote", Json())),
                         json_field(d.value("reads", Json())), "");
            any = true;
        }
    // any is set only by a printed row, so a list of nothing but skipped entries also ends here.
    if (!any) print_nothing_to_change(s);
}

}  // namespace tarvix::tool
