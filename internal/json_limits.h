// Limits for JSON text from outside (files, MQTT payloads, command lines),
// checked on the raw text before any parser runs: a parser, a dump or a
// comparison of a parsed value may recurse once per level, so nothing deeper
// than the depth limit and nothing larger than the size limit ever reaches one.
// Header-only, with no JSON library behind it: the catalog, the tool and the
// gateway run this one scan, each with its own limits and its own wording.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace tarvix::json_limits {

// The largest configuration document (a 7386 with every rule) is about 6 kB;
// a megabyte leaves ample room and still bounds what one call holds in memory.
constexpr size_t kMaxBytes = 1024 * 1024;
// Real documents nest four levels; 64 keeps any recursion shallow.
constexpr int kMaxDepth = 64;

// Which limit a text passes: the size is checked first, then the depth.
enum class Passed { none, size, depth };

// The limit `text` passes, if any. Only nesting outside strings counts, and a
// closing bracket never takes the depth below zero, so stray closers cannot
// buy room for deeper nesting; malformed text is otherwise left to the parser.
inline Passed scan(std::string_view text, size_t max_bytes = kMaxBytes, int max_depth = kMaxDepth) {
    if (text.size() > max_bytes) return Passed::size;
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
            if (++depth > max_depth) return Passed::depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return Passed::none;
}

// The same for a NUL-terminated text (not null), read no further than one byte
// past the size limit.
inline Passed scan(const char* text, size_t max_bytes = kMaxBytes, int max_depth = kMaxDepth) {
    return scan(std::string_view(text, strnlen(text, max_bytes + 1)), max_bytes, max_depth);
}

}  // namespace tarvix::json_limits
