// Why a connection failed, for a message that says which failure it was: the
// kit reports only that connecting failed.
#pragma once

#include <string>

namespace tarvix::tool {

// Tries `address` ("a.b.c.d" or "a.b.c.d:port", port 502 by default) once,
// for at most a second, and says what happened: "nothing listens on ...",
// "... is unreachable (...)", or the system's reason. Called only after the
// kit's own connect has failed, toward the address the user gave.
std::string why_connect_failed(const std::string& address);

}  // namespace tarvix::tool
