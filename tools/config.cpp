/*
 * Carries out config save, load and set on one module. Saving prints the catalog's document;
 * loading passes a file to the catalog and prints the changes it reports. Setting one key reads
 * the current document, alters a copy and loads only the top-level key concerned. After a load,
 * check_load comes first, then the printing, and a difference on reading back is thrown last, so
 * that the user still sees what changed.
 */
#include "config.h"

#include "settings.h"

namespace tarvix::tool {
namespace {

// A value given on the command line: JSON where it parses ("2.5", "true",
// "[1,2]"), else the text as a string ("10.0.0.1"). Hex words ("0x0F") are
// taken as numbers.
Json value_argument(const std::string& text) {
    // Hex has to be caught before the JSON parse, which would fail on it and leave a string: 0x0F
    // becomes the number 15.
    if (text.starts_with("0x") || text.starts_with("0X"))
        return Json(parse_integer(text, 0, 0xFFFF, "the 16-bit words"));
    // parse_bounded answers an oversized value and a malformed one alike, so without this test an
    // oversized one would pass as a string.
    if (std::string why = beyond_bounds(text); !why.empty()) throw UsageError{text, why};
    Json parsed = parse_bounded(text);
    return parsed.is_discarded() ? Json(text) : parsed;
}

// Whether the catalog's report lists a change at `path`, within it or of a
// list or object holding it ("traps" for "traps[0]").
bool changes_at(const Json& report, const std::string& path) {
    const Json* changes = value_at(report, "changes");
    if (changes == nullptr || !changes->is_array()) return false;
    auto within = [](const std::string& inner, const std::string& outer) {
        // The character after the prefix must start a new step; otherwise "do" would seem to hold
        // "do_mode".
        return inner == outer ||
               (inner.starts_with(outer) && (inner[outer.size()] == '.' || inner[outer.size()] == '['));
    };
    for (const Json& c : *changes) {
        const Json* key = c.is_object() ? value_at(c, "key") : nullptr;
        if (key != nullptr && key->is_string() &&
            (within(key->get<std::string>(), path) || within(path, key->get<std::string>())))
            return true;
    }
    return false;
}

}  // namespace

void set_config_value(Session& s, const std::string& path, const Json& value, bool dry_run) {
    Json before = saved_config(s);
    std::string top = path.substr(0, path.find_first_of(".["));
    Json* slot = value_at(before, path);
    if (slot == nullptr || top == "model" || top == "v") throw no_setting(before, path, s.model.code);
    Json old = *slot;
    Json desired = before;
    *value_at(desired, path) = value;
    // For outputs[1].power_on this sends the whole "outputs" list, with the other entries as they
    // were just read.
    Json document = Json{{top, desired[top]}};
    LoadResult result = load_config(s, document.dump(), dry_run);
    check_load(result, path);
    if (!changes_at(result.report, path)) {
        print_nothing_to_change(s);
    } else {
        // A real load is read back from the module, so the row shows what it holds now and not
        // what was asked for.
        Json after = dry_run ? desired : saved_config(s);
        const Json* now = value_at(after, path);
        print_change(s, dry_run ? "would change" : "changed", path, json_field(old),
                     json_field(now != nullptr ? *now : Json()), "");
    }
    if (TARVIX_STATUS_BYTE(result.status) == TARVIX_STATUS_READBACK_DIFFERS)
        throw ModuleError{path, result.status, "the module holds something other than was written"};
}

void run_config_save(Session& s) {
    // The one-line form relies on dump() without an indent, which puts no line breaks in the
    // document.
    Json doc = saved_config(s);
    // One module: the document as it can be loaded; several: one line each.
    if (s.out.several()) write_out(Json{{"module", s.address}, {"config", doc}}.dump() + "\n");
    else write_out(doc.dump(2) + "\n");
}

void run_config_load(Session& s) {
    const std::string& path = s.args[0];
    std::string text = document_file(path);
    if (names_modules(text))
        throw UsageError{path,
                         "holds one line per module (as config save of several writes it); load it without "
                         "an address: config load FILE [--only ADDR]"};
    // document_file has already refused a file that is too large, so this mainly catches deep
    // nesting.
    if (std::string why = beyond_bounds(text); !why.empty()) throw UsageError{path, why + "; nothing was written"};
    LoadResult result = load_config(s, text, s.line.dry_run);
    check_load(result, path);
    print_changes(s, result.report, s.line.dry_run);
    if (TARVIX_STATUS_BYTE(result.status) == TARVIX_STATUS_READBACK_DIFFERS)
        throw ModuleError{"configuration", result.status, "the module holds something other than was written"};
}

// The value is converted before the call, so a bad hex word is refused before the module is read.
void run_config_set(Session& s) { set_config_value(s, s.args[0], value_argument(s.args[1]), s.line.dry_run); }

}  // namespace tarvix::tool
