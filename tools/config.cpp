#include "config.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "settings.h"

namespace tarvix::tool {
namespace {

constexpr size_t kLargestDocument = 1 << 20;

std::string shown(const Json* value) {
    if (value == nullptr || value->is_null()) return "-";
    if (value->is_string()) return value->get<std::string>().empty() ? "-" : value->get<std::string>();
    return value->dump();
}

Field json_field(const Json* value) {
    Field f = str("", shown(value));
    if (value != nullptr && !value->is_string()) f.json = value->dump();
    return f;
}

// The file's text; a usage error naming it when it cannot be read.
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError{path, std::string("cannot be read: ") + std::strerror(errno)};
    std::ostringstream text;
    text << in.rdbuf();
    if (text.str().size() > kLargestDocument) throw UsageError{path, "larger than a configuration document can be"};
    return text.str();
}

// A value given on the command line: JSON where it parses ("2.5", "true",
// "[1,2]"), else the text as a string ("10.0.0.1"). Hex words ("0x0F") are
// taken as numbers.
Json value_argument(const std::string& text) {
    if (text.starts_with("0x") || text.starts_with("0X")) return Json(parse_integer(text, 0, 0xFFFF, "a word"));
    Json parsed = Json::parse(text, nullptr, false);
    return parsed.is_discarded() ? Json(text) : parsed;
}

}  // namespace

void set_config_value(Session& s, const std::string& path, const Json& value, bool dry_run) {
    Json before = saved_config(s);
    std::string top = path.substr(0, path.find_first_of(".["));
    Json* slot = value_at(before, path);
    if (slot == nullptr || top == "model" || top == "v") {
        std::string keys;
        for (const auto& [key, v] : before.items())
            if (key != "v" && key != "model") keys += (keys.empty() ? "" : ", ") + key;
        throw UsageError{path, "not a setting of the " + std::string(s.model.code) + "; its keys: " + keys};
    }
    Json old = *slot;
    Json desired = before;
    *value_at(desired, path) = value;
    Json document = Json{{top, desired[top]}};
    LoadResult result = load_config(s, document.dump(), dry_run);
    check_load(result, path);
    Json after = dry_run ? desired : saved_config(s);
    print_change(s, dry_run ? "would change" : "changed", path, json_field(&old), json_field(value_at(after, path)),
                 "");
    if (TARVIX_STATUS_BYTE(result.status) == TARVIX_STATUS_READBACK_DIFFERS)
        throw ModuleError{path, result.status, "the module holds something other than was written"};
}

void run_config_save(Session& s) {
    Json doc = saved_config(s);
    // One module: the document as it can be loaded; several: one line each.
    if (s.out.several()) write_out(Json{{"module", s.address}, {"config", doc}}.dump() + "\n");
    else write_out(doc.dump(2) + "\n");
}

void run_config_load(Session& s) {
    const std::string& path = s.args[0];
    std::string text = path == "-" ? file_text("/dev/stdin") : file_text(path);
    LoadResult result = load_config(s, text, s.line.dry_run);
    check_load(result, path);
    print_changes(s, result.report, s.line.dry_run);
    if (TARVIX_STATUS_BYTE(result.status) == TARVIX_STATUS_READBACK_DIFFERS)
        throw ModuleError{"configuration", result.status, "the module holds something other than was written"};
}

void run_config_set(Session& s) { set_config_value(s, s.args[0], value_argument(s.args[1]), s.line.dry_run); }

}  // namespace tarvix::tool
