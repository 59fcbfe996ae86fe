// tarvix-sim: a simulated module on Modbus/TCP, until interrupted.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "simulator.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_restart = 0;
void on_signal(int) { g_stop = 1; }
void on_hangup(int) { g_restart = 1; }

int usage() {
    std::fprintf(stderr, "usage: tarvix-sim --model 7373|7362|7341|7319|7386 [--port N] [--bind ADDR] [--fixed]\n"
                         "  --port 0 picks a free port; the address is printed on the first line.\n"
                         "  --fixed keeps readings still instead of varying them, and outputs jump\n"
                         "  to their value instead of slewing.\n"
                         "  SIGHUP restarts the simulated module as a power cycle would.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int model = 0;
    long port = 502;
    std::string bind = "127.0.0.1";
    bool live = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool has_value = i + 1 < argc;
        if (arg == "--model" && has_value) model = std::atoi(argv[++i]);
        else if (arg == "--port" && has_value) port = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--bind" && has_value) bind = argv[++i];
        else if (arg == "--fixed") live = false;
        else return usage();
    }
    if (port < 0 || port > 65535) return usage();
    try {
        tarvix::sim::Simulator sim(model);
        sim.set_live(live);
        sim.start(static_cast<uint16_t>(port), bind);
        std::printf("tarvix-sim %d listening on %s\n", model, sim.address().c_str());
        std::fflush(stdout);
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
        std::signal(SIGHUP, on_hangup);
        while (!g_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (g_restart) {
                g_restart = 0;
                sim.restart();
                std::printf("tarvix-sim %d restarted\n", model);
                std::fflush(stdout);
            }
        }
        sim.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvix-sim: %s\n", e.what());
        return model == 0 ? usage() : 1;
    }
    return 0;
}
