// Per-call cost of the kit over plain libmodbus: SYS_ReadModuleValues of eight
// input registers against the same read made directly with libmodbus, both on
// loopback to one simulated module, interleaved so that both see the same load.
#include <modbus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "simulator.h"
#include "tarvix/TarvixAPIr.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5000;
    tarvix::sim::Simulator sim(7362);
    sim.set_live(false);
    uint16_t port = sim.start();

    uint32_t handle = 0;
    if (SYS_Install(&handle, sim.address().c_str()) != 0) return 1;
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    if (ctx == nullptr || modbus_connect(ctx) != 0) return 1;

    std::vector<double> kit, direct;
    kit.reserve(static_cast<size_t>(rounds));
    direct.reserve(static_cast<size_t>(rounds));
    uint16_t words[8];
    for (int i = 0; i < rounds + 100; ++i) {
        auto t0 = Clock::now();
        uint32_t result = SYS_ReadModuleValues(handle, ORVAM_AREA_INPUT_REGISTERS, 1, words, 8, 8);
        auto t1 = Clock::now();
        int rc = modbus_read_input_registers(ctx, 0, 8, words);
        auto t2 = Clock::now();
        if (result != 0 || rc != 8) return 1;
        if (i < 100) continue;  // warm-up
        kit.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        direct.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    double k = median(kit), d = median(direct);
    std::printf("read of 8 input registers, %d calls each, loopback\n", rounds);
    std::printf("  kit (SYS_ReadModuleValues): median %.1f us\n", k);
    std::printf("  libmodbus directly:         median %.1f us\n", d);
    std::printf("  ratio kit/direct: %.3f (target <= 1.05)\n", k / d);
    modbus_close(ctx);
    modbus_free(ctx);
    SYS_Release(handle);
    return 0;
}
