// Per-call cost of the kit: SYS_ReadModuleValues of eight input registers
// against the same read made directly with libmodbus and against a bare-socket
// round trip (one send of the request frame, blocking receives of the answer:
// the floor here). The module is the simulator program in a process of its
// own, so that where its threads run does not decide the figure, and both
// processes keep to one CPU: each call is then a hand-over between two threads
// on that CPU, not a wake-up on another CPU whose cost depends on whatever else
// runs there (on a busy machine that alone moved the figure by half). Each round
// makes one call of each, the order rotating from round to round; a repeat's
// figure is the median of its per-round ratios, and the spread over repeats
// shows how far one run's figure can be trusted.
//
//   read_bench [rounds per repeat] [repeats] [tarvix-sim program]
#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tarvix/TarvixAPIr.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The simulator program on a free loopback port, ended with the bench.
class SimProcess {
public:
    bool start(const char* program) {
        int out[2];
        if (pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(program),
                        const_cast<char*>("--model"),
                        const_cast<char*>("7362"),
                        const_cast<char*>("--port"),
                        const_cast<char*>("0"),
                        const_cast<char*>("--fixed"),
                        nullptr};
        int rc = posix_spawn(&pid_, program, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            pid_ = -1;
            return false;
        }
        // First line: "tarvix-sim 7362 listening on 127.0.0.1:PORT".
        std::string line;
        char c;
        while (line.size() < 200 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        auto at = line.rfind(':');
        if (line.find("listening on 127.0.0.1:") == std::string::npos || at == std::string::npos) return false;
        port_ = static_cast<uint16_t>(std::atoi(line.c_str() + at + 1));
        return port_ != 0;
    }
    ~SimProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 3000;
    int repeats = argc > 2 ? std::atoi(argv[2]) : 7;
    const char* program = argc > 3 ? argv[3] : TARVIX_SIM_PROGRAM;
    if (rounds < 1 || repeats < 1) {
        std::fprintf(stderr, "usage: read_bench [rounds per repeat] [repeats] [tarvix-sim program]\n");
        return 2;
    }
    // The simulator inherits the CPU chosen here.
    int cpu = sched_getcpu();
    cpu_set_t one_cpu;
    CPU_ZERO(&one_cpu);
    if (cpu >= 0) CPU_SET(cpu, &one_cpu);
    bool pinned = cpu >= 0 && sched_setaffinity(0, sizeof one_cpu, &one_cpu) == 0;
    SimProcess sim;
    if (!sim.start(program)) {
        std::fprintf(stderr, "read_bench: cannot start %s\n", program);
        return 1;
    }
    uint16_t port = sim.port();
    std::string address = "127.0.0.1:" + std::to_string(port);

    uint32_t handle = 0;
    if (SYS_Install(&handle, address.c_str()) != 0) return 1;
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    if (ctx == nullptr || modbus_connect(ctx) != 0) return 1;

    int bare = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(bare, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(bare, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
    const uint8_t request[12] = {0, 1, 0, 0, 0, 6, 1, 4, 0, 0, 0, 8};

    uint16_t words[8];
    // The three ways of making the same read; each returns false on failure.
    const std::array<std::function<bool()>, 3> clients = {
        [&] { return SYS_ReadModuleValues(handle, ORVAM_AREA_INPUT_REGISTERS, 1, words, 8, 8) == 0; },
        [&] { return modbus_read_input_registers(ctx, 0, 8, words) == 8; },
        [&] {
            uint8_t answer[25];
            if (send(bare, request, sizeof request, MSG_NOSIGNAL) != sizeof request) return false;
            for (size_t have = 0; have < sizeof answer;) {
                ssize_t n = recv(bare, answer + have, sizeof answer - have, 0);
                if (n <= 0) return false;
                have += static_cast<size_t>(n);
            }
            return true;
        },
    };
    enum { Kit, Libmodbus, Bare };

    struct Repeat {
        std::array<double, 3> median_us;
        double kit_libmodbus, kit_bare, libmodbus_bare;  // medians of per-round ratios
    };
    std::vector<Repeat> results;
    for (int r = 0; r < repeats; ++r) {
        std::array<std::vector<double>, 3> us;
        std::vector<double> kl, kb, lb;
        for (int i = 0; i < rounds + 100; ++i) {
            std::array<double, 3> t{};
            for (int k = 0; k < 3; ++k) {
                int c = (i + k) % 3;  // whoever went first last round goes last now
                auto start = Clock::now();
                if (!clients[static_cast<size_t>(c)]()) return 1;
                t[static_cast<size_t>(c)] = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            }
            if (i < 100) continue;  // warm-up
            for (size_t c = 0; c < 3; ++c) us[c].push_back(t[c]);
            kl.push_back(t[Kit] / t[Libmodbus]);
            kb.push_back(t[Kit] / t[Bare]);
            lb.push_back(t[Libmodbus] / t[Bare]);
        }
        results.push_back({{median(us[0]), median(us[1]), median(us[2])}, median(kl), median(kb), median(lb)});
    }

    std::printf("read of 8 input registers from tarvix-sim in its own process, loopback: %d repeats of %d rounds%s\n",
                repeats, rounds, pinned ? ", both processes on one CPU" : "");
    std::printf("  %-7s %10s %10s %10s %14s %14s %16s\n", "repeat", "kit us", "libmodbus", "bare us", "kit/libmodbus",
                "kit/bare", "libmodbus/bare");
    for (size_t r = 0; r < results.size(); ++r)
        std::printf("  %-7zu %10.1f %10.1f %10.1f %14.3f %14.3f %16.3f\n", r + 1, results[r].median_us[0],
                    results[r].median_us[1], results[r].median_us[2], results[r].kit_libmodbus, results[r].kit_bare,
                    results[r].libmodbus_bare);
    auto summary = [&](const char* name, double Repeat::*field, const char* target) {
        std::vector<double> v;
        for (const Repeat& r : results) v.push_back(r.*field);
        double m = median(v);
        auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        std::printf("  %-15s median %.3f, spread %.3f..%.3f (%+.1f%%..%+.1f%%)%s\n", name, m, *lo, *hi,
                    (*lo / m - 1) * 100, (*hi / m - 1) * 100, target);
    };
    summary("kit/libmodbus", &Repeat::kit_libmodbus, " (target < 1)");
    summary("kit/bare", &Repeat::kit_bare, " (target <= 1.15)");
    summary("libmodbus/bare", &Repeat::libmodbus_bare, "");
    close(bare);
    modbus_close(ctx);
    modbus_free(ctx);
    SYS_Release(handle);
    return 0;
}
