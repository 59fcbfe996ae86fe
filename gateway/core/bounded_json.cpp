/*
 * Puts a limit scan in front of the JSON parser and words the refusals, with an empty string for
 * success.
 */
#include "core/bounded_json.h"

namespace tarvix::gateway {

std::string json_limit_fault(std::string_view text, size_t max_bytes, int max_depth) {
    switch (json_limits::scan(text, max_bytes, max_depth)) {
        case json_limits::Passed::none: return "";
        case json_limits::Passed::size: return "too large: the limit is " + std::to_string(max_bytes) + " bytes";
        case json_limits::Passed::depth:
            return "nested too deeply: the limit is " + std::to_string(max_depth) + " levels";
    }
    return "";
}

std::string parse_bounded(std::string_view text, nlohmann::json& out) {
    if (std::string fault = json_limit_fault(text); !fault.empty()) return fault;
    // Exceptions are off, so a syntax error yields a discarded value in `out`; after a limit fault
    // `out` is untouched.
    out = nlohmann::json::parse(text, nullptr, false);
    return out.is_discarded() ? "malformed JSON" : "";
}

std::string short_text(const nlohmann::json& value, size_t max_chars) {
    // Replacing invalid UTF-8 keeps dump from throwing on it.
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() > max_chars) text = text.substr(0, max_chars) + "...";
    return text;
}

}  // namespace tarvix::gateway
