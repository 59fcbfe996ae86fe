// Limits for JSON text from outside (files, MQTT payloads, command lines),
// checked on the raw text before any parser runs: a parser, a dump or a
// comparison of a parsed value may recurse once per level, so nothing deeper
// than kMaxDepth and nothing larger than kMaxBytes ever reaches one. Header-only,
// with no JSON library behind it, so that every front end can use the same check.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace tarvix::json_limits {

// The largest configuration document (a 7386 with every rule) is about 6 kB;
// a megabyte leaves ample room and still bounds what one call holds in memory.
constexpr size_t kMaxBytes = 1024 * 1024;
// Real documents nest four levels; 64 keeps any recursion shallow.
constexpr int kMaxDepth = 64;

// Empty when `text` fits both limits, else the reason, naming the limit it passed.
// Only nesting outside strings counts; malformed text is left to the parser.
inline std::string check(std::string_view text, size_t max_bytes = kMaxBytes, int max_depth = kMaxDepth) {
    if (text.size() > max_bytes) return "the document is larger than " + std::to_string(max_bytes) + " bytes";
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth)
                return "the document is nested deeper than " + std::to_string(max_depth) + " levels";
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return {};
}

// The same for a NUL-terminated text, read no further than one byte past the size limit.
inline std::string check(const char* text, size_t max_bytes = kMaxBytes, int max_depth = kMaxDepth) {
    if (text == nullptr) return "no document";
    return check(std::string_view(text, strnlen(text, max_bytes + 1)), max_bytes, max_depth);
}

}  // namespace tarvix::json_limits
