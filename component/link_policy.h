// How a link is kept: when a module is tried again, how long a call waits for a reconnect,
// what a connect failure is called. Blocking transfers and transfers made in steps share it.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "tarvix/OrvamApisR.h"
#include "wire.h"

namespace tarvix::component {

using namespace std::chrono_literals;

// A module that refuses or resets is tried again at most this often.
inline constexpr auto kReconnectInterval = 1s;
// A module that accepts and then stays silent is tried less and less often, up to this.
inline constexpr auto kLongestBackoff = 8s;
// How long a blocking call waits for a reconnect it started; a connect that takes
// longer goes on in the background and is completed by a later call.
inline constexpr auto kConnectGrace = 50ms;
// What may wait on the link before a request and still be thrown away: a few
// late answers. More than this is a module sending without pause.
inline constexpr size_t kMostLeftover = 4 * wire::kMaxFrameLength;

// Why a connect failed, as a status byte: the errno values that tell the
// failures apart; anything else is ORVAM_CONNECT_FAILED.
struct ConnectFailure {
    int error;
    uint8_t status;
};
// clang-format off
inline constexpr ConnectFailure kConnectFailures[] = {
    {.error = ECONNREFUSED, .status = ORVAM_CONNECT_REFUSED},
    {.error = ETIMEDOUT, .status = ORVAM_CONNECT_TIMED_OUT},
    {.error = ENETUNREACH, .status = ORVAM_CONNECT_UNREACHABLE},
    {.error = EHOSTUNREACH, .status = ORVAM_CONNECT_UNREACHABLE},
};
// clang-format on

inline uint8_t connect_failure(int error) {
    for (const ConnectFailure& f : kConnectFailures)
        if (f.error == error) return f.status;
    return ORVAM_CONNECT_FAILED;
}

}  // namespace tarvix::component
