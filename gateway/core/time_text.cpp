/*
 * Formats a clock time as UTC text, cut to whole milliseconds first.
 */
#include "core/time_text.h"

#include <cstdio>
#include <ctime>

namespace tarvix::gateway {

std::string utc_text(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    // 1500 ms gives second 1 here and .500 below: 1970-01-01T00:00:01.500Z.
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    // The _r form fills this local struct, so concurrent calls share no buffer.
    gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

}  // namespace tarvix::gateway
