// tarvix config load FILE: a file of one line per module, as config save of
// several modules writes it ({"module": ADDR, "config": {...}}), each line
// applied to the module it names. The whole file is checked before the first
// module is reached; then a module that fails, answers as another model than
// its line names or refuses its document is reported by line and the others
// are still loaded.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "address.h"
#include "config.h"
#include "dotted_quad.h"
#include "settings.h"
#include "tarvix/TarvixAPIr.h"

namespace tarvix::tool {
namespace {

struct ModuleLine {
    int number;  // in the file, from 1
    std::string address;
    Json config;
};

std::string line_name(const ModuleLine& m) { return "line " + std::to_string(m.number) + " (" + m.address + ")"; }

// The lines of `text` that are not blank, each with its number.
std::vector<std::pair<int, std::string_view>> lines_of(std::string_view text) {
    std::vector<std::pair<int, std::string_view>> lines;
    int number = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.find_first_not_of(" \t") != std::string_view::npos) lines.emplace_back(number, line);
    }
    return lines;
}

// Every line checked: JSON within bounds, a module address and a document,
// each module once. Throws UsageError naming the file and the first bad line.
std::vector<ModuleLine> module_lines(const std::string& file, std::string_view text) {
    std::vector<ModuleLine> modules;
    for (auto [number, line] : lines_of(text)) {
        std::string at = "line " + std::to_string(number) + ": ";
        auto refuse = [&](const std::string& reason) {
            return UsageError{file, at + reason + "; nothing was written"};
        };
        if (std::string why = beyond_bounds(line); !why.empty()) throw refuse(why);
        Json parsed = parse_bounded(line);
        if (parsed.is_discarded()) throw refuse("malformed JSON");
        if (!parsed.is_object() || parsed.size() != 2 || !parsed.contains("module") || !parsed.contains("config") ||
            !parsed["module"].is_string() || !parsed["config"].is_object())
            throw refuse(R"(expected {"module": "a.b.c.d:port", "config": {...}}, as config save of several writes)");
        std::string address;
        try {
            address = module_address(parsed["module"].get<std::string>());
        } catch (const UsageError& e) {
            throw refuse("module '" + e.argument + "': " + e.reason);
        }
        for (const ModuleLine& m : modules)
            if (m.address == address) throw refuse(address + " is on line " + std::to_string(m.number) + " already");
        modules.push_back({.number = number, .address = address, .config = std::move(parsed["config"])});
    }
    if (modules.empty()) throw UsageError{file, "names no module; nothing was written"};
    return modules;
}

// Applies one line to its module; throws UsageError or ModuleError for this line.
void load_line(const ModuleLine& m, const CommandLine& line, Output& out) {
    TarvixModelInfo model{};
    uint32_t handle = open_module(m.address, line, model);
    struct Release {
        uint32_t handle;
        ~Release() { SYS_Release(handle); }
    } release{handle};
    // The catalog refuses another model's document too; said here in the
    // line's terms, before anything is sent for it.
    if (const Json* named = value_at(m.config, "model");
        named != nullptr && named->is_string() && named->get<std::string>() != model.code)
        throw UsageError{m.address, "answers as the " + std::string(model.code) + ", the line is for the " +
                                        named->get<std::string>() + "; nothing was written to it"};
    Session s{.handle = handle, .address = m.address, .model = model, .line = line, .out = out, .args = {}};
    LoadResult result = load_config(s, m.config.dump(), line.dry_run);
    check_load(result, m.address);
    print_changes(s, result.report, line.dry_run);
    if (TARVIX_STATUS_BYTE(result.status) == TARVIX_STATUS_READBACK_DIFFERS)
        throw ModuleError{"configuration", result.status, "the module holds something other than was written"};
}

}  // namespace

bool names_modules(std::string_view text) {
    auto lines = lines_of(text.substr(0, std::min(text.size(), kLargestDocument)));
    if (lines.empty()) return false;
    std::string_view first = lines.front().second;
    first.remove_prefix(std::min(first.find_first_not_of(" \t"), first.size()));
    // As config save writes it, or a line that parses to a module's line.
    if (first.starts_with(R"({"module":)")) return true;
    Json parsed = parse_bounded(first);
    return parsed.is_object() && parsed.contains("module");
}

int run_config_load_file(const CommandLine& line, Output& out, const std::string& file) {
    // "config load ADDR" without its file reads as a file named like an address.
    if (access(file.c_str(), F_OK) != 0 &&
        address::parse_dotted_quad(std::string_view(file).substr(0, file.rfind(':'))))
        throw UsageError{"config load", "expects ADDR FILE, or FILE [--only ADDR] for a file of several modules"};
    std::string text = document_file(file);
    if (!names_modules(text))
        throw UsageError{file,
                         "one module's document names no module; give the module's address: "
                         "config load ADDR FILE"};
    std::vector<ModuleLine> modules = module_lines(file, text);
    if (line.only) {
        std::erase_if(modules, [&](const ModuleLine& m) { return m.address != *line.only; });
        if (modules.empty()) throw UsageError{*line.only, "--only names a module that no line of " + file + " names"};
    }
    out.set_several(true);
    std::vector<int> failed;
    for (const ModuleLine& m : modules) {
        try {
            load_line(m, line, out);
        } catch (const UsageError& e) {
            std::fprintf(stderr, "tarvix: %s: %s\n", line_name(m).c_str(), e.reason.c_str());
            failed.push_back(m.number);
        } catch (const ModuleError& e) {
            std::string message = e.message.empty() ? failure_text(e.code, m.address, line) : e.message;
            std::fprintf(stderr, "tarvix: %s: %s: %s\n", line_name(m).c_str(), e.what.c_str(), message.c_str());
            failed.push_back(m.number);
        }
    }
    if (!failed.empty()) {
        std::string numbers;
        for (int n : failed) numbers += (numbers.empty() ? "" : ", ") + std::to_string(n);
        const char* others = failed.size() == modules.size() ? ""
                             : line.dry_run                  ? "; the others were checked"
                                                             : "; the others were loaded";
        std::fprintf(stderr, "tarvix: %s: %zu of %zu modules not loaded (line%s %s)%s\n", file.c_str(), failed.size(),
                     modules.size(), failed.size() > 1 ? "s" : "", numbers.c_str(), others);
    }
    return static_cast<int>(failed.size());
}

}  // namespace tarvix::tool
