/*
 * Checks the size and nesting of JSON text before it is parsed, and shortens values for display.
 * The depth scan only counts brackets; malformed text is left for the parser to reject.
 */
#include "json_limits.h"

namespace tarvix::gateway {

std::string json_limit_fault(std::string_view text, size_t max_bytes, int max_depth) {
    if (text.size() > max_bytes) return "too large: the limit is " + std::to_string(max_bytes) + " bytes";
    // Brackets inside strings do not count; escapes inside strings are skipped.
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // Stepping over the escaped character keeps \" from ending the string.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                // Depth counts open brackets only: "[[],[]]" reaches 2, not 3.
                if (++depth > max_depth)
                    return "nested too deeply: the limit is " + std::to_string(max_depth) + " levels";
                break;
            case ']':
            case '}': --depth; break;
            default: break;
        }
    }
    return "";
}

std::string parse_bounded(std::string_view text, nlohmann::json& out) {
    if (std::string fault = json_limit_fault(text); !fault.empty()) return fault;
    // With exceptions off, a syntax error gives a discarded value.
    out = nlohmann::json::parse(text, nullptr, false);
    return out.is_discarded() ? "malformed JSON" : "";
}

std::string short_text(const nlohmann::json& value, size_t max_chars) {
    // Invalid UTF-8 is replaced, where the default handler would throw.
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() > max_chars) text = text.substr(0, max_chars) + "...";
    return text;
}

}  // namespace tarvix::gateway
