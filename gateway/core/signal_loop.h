// The main thread's life after start-up: it alone takes SIGHUP, SIGINT and SIGTERM,
// synchronously, and keeps the metrics' period between them.
#pragma once

#include <signal.h>

#include <chrono>
#include <functional>

namespace tarvix::gateway {

// Blocks the three signals in this thread (and every thread started after) and ignores
// SIGPIPE; returns the set to wait on.
sigset_t take_signals();

// Calls `tick` every `period`, `reload` on each SIGHUP and `often` (when given) every
// 100 ms; returns on SIGINT or SIGTERM.
void run_until_stopped(const sigset_t& signals, std::chrono::duration<double> period, const std::function<void()>& tick,
                       const std::function<void()>& reload, const std::function<void()>& often = {});

}  // namespace tarvix::gateway
