// tarvix-sim: a simulated module on Modbus/TCP, until interrupted.
#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "simulator.h"

namespace {

// Turns the command line into a set of simulators of one model, all in this process, and keeps
// them running until a signal ends it. Options are parsed and checked first, then the descriptor
// limit is raised and tested against the module count, and only then are the simulators created,
// configured and started one by one. The main thread afterwards just polls two flags that the
// signal handlers set. Exit status is 2 for a usage problem, 1 for a failure at start or while
// running, and 0 otherwise.
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_restart = 0;
// The handlers do nothing but set a flag, since very little is allowed inside a signal handler;
// the loop in main does the real work.
void on_signal(int) { g_stop = 1; }
void on_hangup(int) { g_restart = 1; }

// Descriptors beyond one per listening module: standard streams, the loop's own, a few clients.
constexpr long kSpareDescriptors = 16;

// Raises the process's descriptor limit to its hard limit; false, with a message naming both
// figures, when even that cannot hold a listening socket per module. Each client of a module
// takes one more, which a warning says when the limit cannot hold one for every module.
bool enough_descriptors(long count) {
    rlimit limit{};
    // With the limit unknown, start-up goes ahead instead of being refused on a guess.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return true;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        // Read back because setrlimit may fail: the checks below must use the limit really in
        // force.
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    // No limit becomes the largest value, so both comparisons below pass.
    auto have = limit.rlim_cur == RLIM_INFINITY ? static_cast<unsigned long long>(-1) : limit.rlim_cur;
    // For 100 modules this asks for 116 descriptors, and the warning further down starts below
    // 216.
    if (have < static_cast<unsigned long long>(count + kSpareDescriptors)) {
        std::fprintf(stderr,
                     "tarvix-sim: %ld modules need at least %ld file descriptors (one per module and %ld spare); "
                     "this process may open %llu (the hard limit, ulimit -Hn): raise it or lower --count\n",
                     count, count + kSpareDescriptors, kSpareDescriptors, have);
        return false;
    }
    if (have < static_cast<unsigned long long>(2 * count + kSpareDescriptors))
        std::fprintf(stderr,
                     "tarvix-sim: warning: %llu file descriptors (the hard limit) hold fewer than one client "
                     "for each of %ld modules (%ld needed)\n",
                     have, count, 2 * count + kSpareDescriptors);
    return true;
}

// This is a printf format whose single %s takes the model list, so a literal percent sign added to
// the text must be doubled.
constexpr const char* kUsage =
    "usage: tarvix-sim --model %s [--port N] [--bind ADDR] [--fixed] [--fail-inputs]\n"
    "                  [--max-clients N] [--count N] [--help] [--version]\n"
    "  --port 0 picks a free port; the address is printed on the first line.\n"
    "  --count N serves N modules of the model on N consecutive ports from --port\n"
    "  (with --port 0 each on a free port), one address a line; up to 10000 in one process,\n"
    "  each module and each client taking a file descriptor (the limit is raised to the hard limit).\n"
    "  --fixed keeps readings still instead of varying them, and outputs jump\n"
    "  to their value instead of slewing.\n"
    "  --fail-inputs answers every read of the input registers with a device-failure exception:\n"
    "                  the module stays reachable, its readings fail.\n"
    "  --max-clients N serves at most N clients at once (default 64); a newcomer takes the place\n"
    "                  of the client idle longest.\n"
    "  SIGHUP restarts the simulated module as a power cycle would.\n";

// The usage text, with the models the factory plays.
void print_usage(std::FILE* to) {
    std::string models;
    for (int code : tarvix::sim::simulated_models()) models += (models.empty() ? "" : "|") + std::to_string(code);
    std::fprintf(to, kUsage, models.c_str());
}

int usage(const char* problem = nullptr, const char* option = nullptr) {
    if (problem != nullptr)
        std::fprintf(stderr, "tarvix-sim: %s%s%s\n", problem, option ? " " : "", option ? option : "");
    print_usage(stderr);
    return 2;
}

// The whole of `text` as a decimal number in min..max, or nothing.
std::optional<long> number(const char* text, long min, long max) {
    // strtol would skip leading blanks and accept a sign; requiring a digit first rejects these,
    // the empty string and a null from an option without a value.
    if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < min || value > max) return std::nullopt;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    long model = 0, port = 502, max_clients = 64, count = 1;
    std::string bind = "127.0.0.1";
    bool live = true;
    bool fail_inputs = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help") {
            print_usage(stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("tarvix-sim %s\n", TARVIX_VERSION);
            return 0;
        }
        if (arg == "--fixed") {
            live = false;
            continue;
        }
        if (arg == "--fail-inputs") {
            fail_inputs = true;
            continue;
        }
        // Null when the option is the last argument. Options that take no value have already gone
        // on to the next round.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        std::optional<long> parsed;
        if (arg == "--model") {
            parsed = number(value, 1, 9999);
            if (parsed) model = *parsed;
        } else if (arg == "--port") {
            parsed = number(value, 0, 65535);
            if (parsed) port = *parsed;
        } else if (arg == "--max-clients") {
            parsed = number(value, 1, 100000);
            if (parsed) max_clients = *parsed;
        } else if (arg == "--count") {
            parsed = number(value, 1, 10000);
            if (parsed) count = *parsed;
        } else if (arg == "--bind" && value != nullptr) {
            bind = value;
            // Any value will do here: it only marks the option as accepted for the check below.
            parsed = 0;
        } else {
            return usage("unknown option", arg.c_str());
        }
        if (!parsed) return usage("bad or missing value for", arg.c_str());
        // Steps over the value just used, so that it is not read as an option.
        ++i;
    }
    // 0 can only mean that the option was not given, as the parser accepts models from 1.
    if (model == 0) return usage("missing", "--model");
    // The last port used is port + count - 1: from 65000, 536 modules end exactly at 65535 and 537
    // are refused. Port 0 is exempt because each module then gets its own free port.
    if (port != 0 && port + count - 1 > 65535) return usage("ports beyond 65535 for", "--count");
    if (!enough_descriptors(count)) return 1;
    try {
        std::vector<std::unique_ptr<tarvix::sim::Simulator>> modules;
        for (long n = 0; n < count; ++n) {
            auto& sim = *modules.emplace_back(std::make_unique<tarvix::sim::Simulator>(static_cast<int>(model)));
            // Everything is configured before start, so the first client already meets these
            // settings.
            sim.set_live(live);
            // Function 4, read input registers; exception 4, server device failure.
            if (fail_inputs) sim.add_fault({.kind = tarvix::sim::FaultKind::Exception, .function = 4, .once = false});
            sim.set_client_limits(static_cast<unsigned>(max_clients), std::chrono::seconds(60));
            // The range check above keeps port + n within 16 bits, so the cast loses nothing.
            sim.start(static_cast<uint16_t>(port == 0 ? 0 : port + n), bind);
            std::printf("tarvix-sim %ld listening on %s\n", model, sim.address().c_str());
        }
        // Output to a pipe or file is buffered in full, so without this a program waiting for the
        // addresses could wait forever.
        std::fflush(stdout);
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
        std::signal(SIGHUP, on_hangup);
        while (!g_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (g_restart) {
                // Cleared before the restarts, so a SIGHUP arriving during them causes another
                // round instead of being lost. Several arriving within one sleep count as one.
                g_restart = 0;
                for (auto& sim : modules) sim->restart();
                std::printf("tarvix-sim %ld restarted\n", model);
                std::fflush(stdout);
            }
        }
        for (auto& sim : modules) sim->stop();
    } catch (const std::invalid_argument& e) {
        return usage(e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvix-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
