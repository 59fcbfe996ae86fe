// What every answer of an HTTP listener carries, and the short refusals a connection gets
// before (or instead of) a route: over a bound, too slow, too large.
#pragma once

#include <string>
#include <string_view>

#include <httplib.h>

namespace tarvix::gateway {

// The page loads its scripts and styles from this host only, runs no inline code and is
// never framed; no referrer leaks a module name elsewhere.
const httplib::Headers& protective_headers();

// A whole answer that closes the connection: the status, the protective headers and `text`.
std::string short_answer(int status, std::string_view reason, std::string_view text);

// Sends it without waiting: a client that does not read loses it, nothing more.
void send_short_answer(int socket, int status, std::string_view reason, std::string_view text);

}  // namespace tarvix::gateway
