// Per-call cost of the kit: SYS_ReadModuleValues of eight input registers
// against the same read made directly with libmodbus and against a bare-socket
// round trip (one send of the request frame, blocking receives of the answer:
// the floor here), all on loopback to one simulated module, interleaved so that
// all three see the same load.
#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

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

    int bare = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(bare, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(bare, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
    const uint8_t request[12] = {0, 1, 0, 0, 0, 6, 1, 4, 0, 0, 0, 8};
    auto round_trip = [bare, &request] {
        uint8_t answer[25];
        if (send(bare, request, sizeof request, MSG_NOSIGNAL) != sizeof request) return false;
        for (size_t have = 0; have < sizeof answer;) {
            ssize_t n = recv(bare, answer + have, sizeof answer - have, 0);
            if (n <= 0) return false;
            have += static_cast<size_t>(n);
        }
        return true;
    };

    std::vector<double> kit, direct, floor;
    kit.reserve(static_cast<size_t>(rounds));
    direct.reserve(static_cast<size_t>(rounds));
    floor.reserve(static_cast<size_t>(rounds));
    uint16_t words[8];
    for (int i = 0; i < rounds + 100; ++i) {
        auto t0 = Clock::now();
        uint32_t result = SYS_ReadModuleValues(handle, ORVAM_AREA_INPUT_REGISTERS, 1, words, 8, 8);
        auto t1 = Clock::now();
        int rc = modbus_read_input_registers(ctx, 0, 8, words);
        auto t2 = Clock::now();
        bool bare_ok = round_trip();
        auto t3 = Clock::now();
        if (result != 0 || rc != 8 || !bare_ok) return 1;
        if (i < 100) continue;  // warm-up
        kit.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        direct.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        floor.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
    }
    double k = median(kit), d = median(direct), f = median(floor);
    std::printf("read of 8 input registers, %d calls each, loopback\n", rounds);
    std::printf("  kit (SYS_ReadModuleValues): median %.1f us\n", k);
    std::printf("  libmodbus directly:         median %.1f us\n", d);
    std::printf("  bare-socket round trip:     median %.1f us\n", f);
    std::printf("  kit/libmodbus %.3f (target < 1), kit/bare round trip %.3f (target <= 1.15), "
                "libmodbus/bare round trip %.3f\n",
                k / d, k / f, d / f);
    close(bare);
    modbus_close(ctx);
    modbus_free(ctx);
    SYS_Release(handle);
    return 0;
}
