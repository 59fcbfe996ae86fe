// What a dead module costs a caller that polls it every 100 ms with the default
// time-outs: the fraction of the time the caller is blocked in calls, for a
// module that accepts and never answers and for an address that swallows
// connects; and how soon a restarted module is read again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "hostile_module.h"
#include "simulator.h"
#include "tarvix/Tamlin.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Blocked {
    double overall;
    double settled;  // after the first 20 s, once the back-off has grown
};

// Polls `handle` every 100 ms for `length`; the fraction of the time inside calls.
Blocked poll_for(uint32_t handle, std::chrono::seconds length) {
    auto start = Clock::now(), end = start + length, settle = start + 20s;
    double inside = 0, inside_settled = 0;
    while (Clock::now() < end) {
        uint16_t word = 0;
        auto t0 = Clock::now();
        Orvam_ReadModuleValues(handle, ORVAM_AREA_HOLDING_REGISTERS, 5, &word, 1, 1);
        auto t1 = Clock::now();
        double s = std::chrono::duration<double>(t1 - t0).count();
        inside += s;
        if (t0 >= settle) inside_settled += s;
        std::this_thread::sleep_for(100ms);
    }
    double total = std::chrono::duration<double>(Clock::now() - start).count();
    double settled_total = total > 20 ? total - 20 : 0;
    return {inside / total, settled_total > 0 ? inside_settled / settled_total : 0};
}

}  // namespace

int main(int argc, char** argv) {
    auto length = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 90);
    std::printf("dead module, polled every 100 ms for %lld s, default time-outs\n",
                static_cast<long long>(length.count()));

    // Accepts and never answers.
    {
        tarvix::sim::HostileModule silent([](const tarvix::sim::Exchange&) { return tarvix::sim::Reaction{}; });
        silent.start();
        uint32_t handle = 0;
        if (Sorel_Open(&handle, silent.address().c_str()) != 0) return 1;
        Blocked b = poll_for(handle, length);
        std::printf(
            "  accepts, never answers: blocked %.1f %% overall, %.1f %% after 20 s (target <= 15 %%), "
            "%u connections\n",
            100 * b.overall, 100 * b.settled, silent.connections());
        Sorel_Close(handle);
    }

    // Swallows connects: a listener whose queue is full drops every further attempt.
    {
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listener, 0) != 0) return 1;
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        std::string address = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
        uint32_t handle = 0;
        if (Sorel_Open(&handle, address.c_str()) != 0) return 1;
        close(accept(listener, nullptr, nullptr));
        int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(filler, reinterpret_cast<sockaddr*>(&addr), len) != 0) return 1;
        Blocked b = poll_for(handle, std::min(length, std::chrono::seconds(30)));
        std::printf("  swallows connects:      blocked %.1f %% overall (target <= 5 %%)\n", 100 * b.overall);
        Sorel_Close(handle);
        close(filler);
        close(listener);
    }

    // Restarted: stopped for 3 s, then listening again on the same port.
    {
        auto first = std::make_unique<tarvix::sim::Simulator>(7373);
        uint16_t port = first->start();
        uint32_t handle = 0;
        if (Sorel_Open(&handle, first->address().c_str()) != 0) return 1;
        first.reset();
        auto stopped_until = Clock::now() + 3s;
        while (Clock::now() < stopped_until) {
            uint16_t word = 0;
            Orvam_ReadModuleValues(handle, ORVAM_AREA_HOLDING_REGISTERS, 5, &word, 1, 1);
            std::this_thread::sleep_for(100ms);
        }
        tarvix::sim::Simulator second(7373);
        second.start(port);
        auto restarted = Clock::now();
        uint16_t word = 0;
        while (Orvam_ReadModuleValues(handle, ORVAM_AREA_HOLDING_REGISTERS, 5, &word, 1, 1) != 0)
            std::this_thread::sleep_for(100ms);
        std::printf("  restarted module read again after %.2f s (target <= 2 s)\n",
                    std::chrono::duration<double>(Clock::now() - restarted).count());
        Sorel_Close(handle);
    }
    return 0;
}
