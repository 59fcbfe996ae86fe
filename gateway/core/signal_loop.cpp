/*
 * Blocks the stop and reload signals, then waits for them with a time-out that also serves as the
 * timer. take_signals must run before other threads start, since they inherit its mask. Callbacks
 * run on the waiting thread, so a slow one delays both signals and ticks.
 */
#include "core/signal_loop.h"

#include <algorithm>
#include <ctime>

namespace tarvix::gateway {

sigset_t take_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return signals;
}

void run_until_stopped(const sigset_t& signals, std::chrono::duration<double> period, const std::function<void()>& tick,
                       const std::function<void()>& reload, const std::function<void()>& often) {
    using Clock = std::chrono::steady_clock;
    auto step = std::chrono::duration_cast<Clock::duration>(period);
    auto next = Clock::now() + step;
    for (;;) {
        // An overdue tick would make this negative, which is no valid time-out; zero just checks
        // for a pending signal.
        auto left = std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds(0), next - Clock::now());
        if (often) left = std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(100));
        timespec wait{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
        // A time-out returns -1, which matches no signal below and so falls through to the timed
        // work.
        int signal_number = sigtimedwait(&signals, nullptr, &wait);
        if (signal_number == SIGINT || signal_number == SIGTERM) return;
        if (signal_number == SIGHUP) {
            reload();
            continue;
        }
        if (often) often();
        if (Clock::now() >= next) {
            tick();
            // Counted from the schedule, not from now, so lateness does not add up; missed ticks
            // are caught up one per pass.
            next += step;
        }
    }
}

}  // namespace tarvix::gateway
