// JSON text written straight into a buffer, with no document in between: the hot payloads
// (a state each poll, a page row each second) cost a few appends this way. The output is
// byte for byte what nlohmann::json's dump() writes with error_handler_t::replace and
// ensure_ascii off, so a payload reads the same whichever way it was made.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvix::gateway {

// `text` as a JSON string, quotes included: '"' and '\' escaped, \b \f \n \r \t in their
// short form, other control bytes as \u00xx; UTF-8 copied as it is. Bytes that are not
// well-formed UTF-8 (a module's texts are not trusted to be) become one U+FFFD per broken
// sequence, the byte that broke an unfinished sequence read again on its own.
void append_json_string(std::string& out, std::string_view text);

// A number in the shortest form that reads back the same, as nlohmann::json prints a double:
// "1.0" for a whole value, "-0.0", "1e-05", "1.5e+300"; NaN and infinities as null.
void append_json_number(std::string& out, double value);

// A whole number in decimal.
void append_json_whole(std::string& out, int64_t value);
void append_json_whole(std::string& out, uint64_t value);

// true or false.
void append_json_bool(std::string& out, bool value);

}  // namespace tarvix::gateway
